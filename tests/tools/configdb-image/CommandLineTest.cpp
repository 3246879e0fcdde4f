// The configdb-image command on files: paths that would destroy an input are refused,
// the output directory is made, I/O errors carry the OS reason, warnings keep exit 0,
// and the JSON forms of the dump and the token map.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/CommandRun.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory holding board.toml and an empty folder sub, and removes it
// afterwards. Tool runs the command from inside that directory, so the relative paths in arguments
// and messages refer to it.
class ConfigDbImageCommand : public ::testing::Test {
 protected:
  ConfigDbImageCommand() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char Template[] = "/tmp/configdb-image-cli-XXXXXX";
    Dir = mkdtemp(Template);
    Write("board.toml",
          "[[spaces]]\nname = \"gA\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n"
          "[[tokens]]\nname = \"T\"\nspace = \"gA\"\nimage = \"dxe\"\ntype = \"uint8\"\nex = 5\ndefault = 3\n");
    fs::create_directory(Dir + "/sub");
  }
  ~ConfigDbImageCommand() override { fs::remove_all(Dir); }

  // The temporary stream closes at the end of the statement, so the text is on disk before a later
  // Tool call reads it.
  void Write(const std::string &Name, const std::string &Text) { std::ofstream(Dir + "/" + Name) << Text; }
  // A file that cannot be opened reads as an empty string, so a content check on a deleted file
  // fails as well.
  std::string Read(const std::string &Name) {
    std::stringstream Text;
    Text << std::ifstream(Dir + "/" + Name).rdbuf();
    return Text.str();
  }
  CommandRun Tool(const std::string &Arguments) {
    // Standard error is folded into standard output because RunCommand collects only the latter by
    // default; warnings and errors thus appear in Out.
    std::string Command = "cd " + Dir + " && " + CONFIGDB_IMAGE_TOOL + " " + Arguments + " 2>&1";
    return RunCommand(Command);
  }
  std::string Dir;
};

TEST_F(ConfigDbImageCommand, RefusesPathsThatWouldDestroyAnInput) {
  // Exit code 2 marks output paths that collide with the input or with each other, and 1 marks
  // files that cannot be read or created. Collisions must be found through other spellings, such
  // as ./sub/../board.toml, and against the default output name dxe.bin.
  struct Case {
    std::string Arguments;
    int ExitCode;
    std::string Message;
  } Cases[] = {
      {"build --dxe board.toml board.toml", 2, "board.toml: the DXE section would overwrite the description"},
      {"build -o . --pei ./sub/../board.toml board.toml", 2,
       "the PEI image would overwrite the description board.toml"},
      {"build --dxe one.bin --pei one.bin --pei-patches one.bin board.toml", 2,
       "one.bin: the PEI image would overwrite the DXE section"},
      {"build --map dxe.bin board.toml", 2, "dxe.bin: the token map would overwrite the DXE section ./dxe.bin"},
      {"build sub", 1, "configdb-image: sub: is a directory, not a file"},
      {"build missing.toml", 1, "configdb-image: missing.toml: cannot open the file: No such file or directory"},
      {"build --dxe no/such/dir/dxe.bin board.toml", 1,
       "no/such/dir/dxe.bin: cannot create a file beside it: No such file or directory"},
      {"build --pei sub board.toml", 1, "configdb-image: sub: is a directory, not a file"},
      {"dump sub", 1, "configdb-image: sub: is a directory, not a file"},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Arguments);
    CommandRun Result = Tool(Item.Arguments);
    EXPECT_EQ(Result.ExitCode, Item.ExitCode) << Result.Out;
    EXPECT_NE(Result.Out.find(Item.Message), std::string::npos) << Result.Out;
    // The cases share one directory, so the description is checked after each of them; a case that
    // damaged it would also spoil those that follow.
    EXPECT_NE(Read("board.toml").find("[[spaces]]"), std::string::npos) << "the description was overwritten";
  }
}

TEST_F(ConfigDbImageCommand, MakesTheOutputDirectoryAndWarnsWithoutFailing) {
  // Adds a PEI token with the same space and Ex number as the DXE token T, which is what triggers
  // the warning.
  Write("shadow.toml",
        Read("board.toml") + "[[tokens]]\nname = \"P\"\nspace = \"gA\"\nimage = \"pei\"\ntype = \"uint8\"\nex = 5\n");
  CommandRun Result = Tool("build -o out/images --map-format json shadow.toml");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_NE(Result.Out.find("configdb-image: warning: shadow.toml:4: tokens[0].ex: (gA, 5) reaches the PEI token"),
            std::string::npos)
      << Result.Out;
  // P is described second but gets number 1, and T follows as number 2: PEI tokens are numbered
  // before DXE ones. The map is found on standard output because no map file was named.
  EXPECT_NE(Result.Out.find(
                "{\"tokens\":[{\"number\":1,\"image\":\"pei\",\"position\":0,\"kind\":\"data\",\"type\":\"uint8\","
                "\"size\":1,\"ex\":5,\"space\":\"gA\",\"space_guid\":\"11111111-2222-3333-4444-555555555555\","
                "\"name\":\"P\"},{\"number\":2,"),
            std::string::npos)
      << Result.Out;
  for (const char *File : {"dxe.bin", "pei.bin", "pei-patches.bin"})
    EXPECT_TRUE(fs::exists(Dir + "/out/images/" + File));
}

TEST_F(ConfigDbImageCommand, DumpsAsJson) {
  // The dumps below need the files this build leaves under their default names, so the test stops
  // here if it fails.
  ASSERT_EQ(Tool("build board.toml").ExitCode, 0);
  CommandRun Full = Tool("dump --json pei.bin dxe.bin");
  EXPECT_EQ(Full.ExitCode, 0) << Full.Out;
  // The fragments are matched separately, which leaves the sizes and token words between them
  // unchecked.
  for (const char *Part : {"{\"files\":[{\"file\":\"pei.bin\",\"kind\":\"pei\",\"size\":",
                           "\"tokens\":[{\"number\":1,\"position\":0,\"word\":",
                           "\"kind\":\"data\",\"type\":\"uint8\",\"value\":\"03\",\"ex\":5,"
                           "\"space\":\"11111111-2222-3333-4444-555555555555\",\"name\":\"gA.T\"}",
                           "\"skus\":[],\"records\":[],\"issues\":[]}],\"issues\":0}\n"}) {
    EXPECT_NE(Full.Out.find(Part), std::string::npos) << Part << "\n" << Full.Out;
  }
  // A broken file: only its issues, each with its offset.
  std::string Broken = Read("dxe.bin");
  // 0x46 is 70, the offset the issue must report. The image holds one token, so a count of 9 is
  // out of range.
  Broken[0x46] = 9;  // ExEntryCount above TokenCount
  Write("broken.bin", Broken);
  CommandRun Issues = Tool("dump --json --issues-only broken.bin");
  EXPECT_EQ(Issues.ExitCode, 1);
  EXPECT_NE(Issues.Out.find("{\"files\":[{\"file\":\"broken.bin\",\"kind\":\"dxe\",\"size\":"), std::string::npos)
      << Issues.Out;
  EXPECT_NE(Issues.Out.find("\"issues\":[{\"offset\":70,\"message\":\"ExEntryCount 9 exceeds TokenCount 1\"}"),
            std::string::npos)
      << Issues.Out;
  EXPECT_EQ(Issues.Out.find("\"tokens\""), std::string::npos);
  // In text form a file without issues still gets its heading and a zero count, and the files keep
  // the order of the command line.
  CommandRun Text = Tool("dump --issues-only pei.bin broken.bin");
  EXPECT_NE(Text.Out.find("pei.bin: PEI image, 88 bytes\nissues: 0\nbroken.bin: DXE section,"), std::string::npos)
      << Text.Out;
}

}  // namespace
