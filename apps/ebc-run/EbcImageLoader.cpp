#include "apps/ebc-run/EbcImageLoader.h"

#include "base/BaseLib.h"
#include "platform/DriverGlobals.h"
#include "platform/PeImage.h"

static EFI_STATUS Refuse(EBC_LOAD_ERROR *Error, const CHAR8 *Reason, UINTN Offset) {
  Error->Reason = Reason;
  Error->Offset = Offset;
  return EFI_LOAD_ERROR;
}

// Whether [Offset, Offset + Size) lies within Limit bytes, without overflow.
static BOOLEAN Within(UINT64 Offset, UINT64 Size, UINT64 Limit) { return Offset <= Limit && Size <= Limit - Offset; }

// Checks the headers and copies headers and sections into the zeroed image at Base.
static EFI_STATUS LayOut(const UINT8 *File, UINTN FileSize, const IMAGE_OPTIONAL_HEADER64 *Optional,
                         const IMAGE_SECTION_HEADER *Sections, UINTN SectionCount, UINTN SectionsAt, UINT8 *Base,
                         EBC_LOAD_ERROR *Error) {
  CopyMem(Base, File, Optional->SizeOfHeaders);
  for (UINTN Index = 0; Index < SectionCount; Index++) {
    IMAGE_SECTION_HEADER Section;
    CopyMem(&Section, &Sections[Index], sizeof(Section));
    UINTN HeaderAt = SectionsAt + Index * sizeof(IMAGE_SECTION_HEADER);
    UINT32 Copied = Section.SizeOfRawData < Section.VirtualSize ? Section.SizeOfRawData : Section.VirtualSize;
    if (!Within(Section.VirtualAddress, Section.VirtualSize, Optional->SizeOfImage)) {
      return Refuse(Error, "section lies outside SizeOfImage",
                    HeaderAt + OFFSET_OF(IMAGE_SECTION_HEADER, VirtualAddress));
    }
    if (!Within(Section.PointerToRawData, Copied, FileSize)) {
      return Refuse(Error, "section data lie outside the file",
                    HeaderAt + OFFSET_OF(IMAGE_SECTION_HEADER, PointerToRawData));
    }
    CopyMem(Base + Section.VirtualAddress, File + Section.PointerToRawData, Copied);
  }
  return EFI_SUCCESS;
}

// Applies the DIR64 relocations of the directory at Directory (an RVA) to the image.
static EFI_STATUS Relocate(UINT8 *Base, UINT32 ImageSize, IMAGE_DATA_DIRECTORY Directory, UINT64 Delta,
                           UINTN DirectoryAt, EBC_LOAD_ERROR *Error) {
  if (!Within(Directory.VirtualAddress, Directory.Size, ImageSize)) {
    return Refuse(Error, "relocation directory lies outside the image", DirectoryAt);
  }
  UINT32 At = Directory.VirtualAddress;
  UINT32 End = Directory.VirtualAddress + Directory.Size;
  while (End - At >= sizeof(IMAGE_BASE_RELOCATION)) {
    IMAGE_BASE_RELOCATION Block;
    CopyMem(&Block, Base + At, sizeof(Block));
    if (Block.SizeOfBlock < sizeof(Block) || Block.SizeOfBlock > End - At) {
      return Refuse(Error, "relocation block size runs past the directory (image offset)", At + 4);
    }
    for (UINT32 Entry = At + sizeof(Block); Entry + 2 <= At + Block.SizeOfBlock; Entry += 2) {
      UINT16 Word = ReadUnaligned16(Base + Entry);
      UINT32 Target = Block.VirtualAddress + (Word & 0xFFF);
      switch (Word >> 12) {
        case IMAGE_REL_BASED_ABSOLUTE: break;
        case IMAGE_REL_BASED_DIR64:
          if (Target < Block.VirtualAddress || !Within(Target, 8, ImageSize)) {
            return Refuse(Error, "DIR64 relocation outside the image (image offset)", Entry);
          }
          WriteUnaligned64(Base + Target, ReadUnaligned64(Base + Target) + Delta);
          break;
        default: return Refuse(Error, "relocation type other than DIR64 (image offset)", Entry);
      }
    }
    At += Block.SizeOfBlock;
  }
  return EFI_SUCCESS;
}

// Images of the driver subsystems stay resident, so their pages take the memory types
// of boot-service or runtime code; everything else runs as an application.
static VOID ChooseMemoryTypes(UINT16 Subsystem, EBC_LOADED_IMAGE *Image) {
  switch (Subsystem) {
    case IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
      Image->CodeType = EfiBootServicesCode;
      Image->DataType = EfiBootServicesData;
      break;
    case IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER:
      Image->CodeType = EfiRuntimeServicesCode;
      Image->DataType = EfiRuntimeServicesData;
      break;
    default:
      Image->CodeType = EfiLoaderCode;
      Image->DataType = EfiLoaderData;
      break;
  }
}

BOOLEAN IsEbcDriver(const EBC_LOADED_IMAGE *Image) {
  return Image->Subsystem == IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER ||
         Image->Subsystem == IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
}

EFI_STATUS LayOutEbcImage(const UINT8 *File, UINTN FileSize, EBC_LOADED_IMAGE *Image, EBC_LOAD_ERROR *Error) {
  ZeroMem(Image, sizeof(*Image));
  Error->Reason = NULL;
  Error->Offset = 0;
  if (FileSize < IMAGE_DOS_LFANEW_OFFSET + 4 || ReadUnaligned16(File) != IMAGE_DOS_SIGNATURE) {
    return Refuse(Error, "no MZ signature", 0);
  }
  UINTN PeAt = ReadUnaligned32(File + IMAGE_DOS_LFANEW_OFFSET);
  UINTN OptionalAt = PeAt + 4 + sizeof(IMAGE_FILE_HEADER);
  if (!Within(PeAt, 4 + sizeof(IMAGE_FILE_HEADER) + sizeof(IMAGE_OPTIONAL_HEADER64), FileSize) ||
      ReadUnaligned32(File + PeAt) != IMAGE_NT_SIGNATURE) {
    return Refuse(Error, "no PE signature where the DOS header points", IMAGE_DOS_LFANEW_OFFSET);
  }
  IMAGE_FILE_HEADER Coff;
  IMAGE_OPTIONAL_HEADER64 Optional;
  CopyMem(&Coff, File + PeAt + 4, sizeof(Coff));
  CopyMem(&Optional, File + OptionalAt, sizeof(Optional));
  if (Coff.Machine != IMAGE_FILE_MACHINE_EBC) {
    return Refuse(Error, "machine type is not EBC (0x0EBC)", PeAt + 4);
  }
  if (Optional.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return Refuse(Error, "optional header is not PE32+", OptionalAt);
  }
  UINTN SectionsAt = OptionalAt + Coff.SizeOfOptionalHeader;
  if (Coff.SizeOfOptionalHeader < sizeof(Optional) || Optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    return Refuse(Error, "optional header too short for the relocation directory", PeAt + 4 + 16);
  }
  if (!Within(SectionsAt, (UINTN)Coff.NumberOfSections * sizeof(IMAGE_SECTION_HEADER), FileSize)) {
    return Refuse(Error, "section headers run past the end of the file", PeAt + 4 + 2);
  }
  if (Optional.SizeOfHeaders > Optional.SizeOfImage || Optional.SizeOfHeaders > FileSize) {
    return Refuse(Error, "SizeOfHeaders exceeds the file or SizeOfImage", OptionalAt + 60);
  }
  if (Optional.AddressOfEntryPoint >= Optional.SizeOfImage) {
    return Refuse(Error, "entry point lies outside the image", OptionalAt + 16);
  }
  Image->Subsystem = Optional.Subsystem;
  ChooseMemoryTypes(Optional.Subsystem, Image);
  UINTN Pages = ((UINTN)Optional.SizeOfImage + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Base = 0;
  EFI_STATUS Status = BootServices->AllocatePages(AllocateAnyPages, Image->CodeType, Pages, &Base);
  if (EFI_ERROR(Status)) {
    Error->Reason = "no pages for the image";
    return Status;
  }
  UINT8 *Bytes = (UINT8 *)(UINTN)Base;
  ZeroMem(Bytes, Pages * EFI_PAGE_SIZE);
  Status = LayOut(File, FileSize, &Optional, (const IMAGE_SECTION_HEADER *)(File + SectionsAt), Coff.NumberOfSections,
                  SectionsAt, Bytes, Error);
  if (!EFI_ERROR(Status)) {
    Status = Relocate(
        Bytes, Optional.SizeOfImage, Optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC], Base - Optional.ImageBase,
        OptionalAt + OFFSET_OF(IMAGE_OPTIONAL_HEADER64, DataDirectory) + 8 * IMAGE_DIRECTORY_ENTRY_BASERELOC, Error);
  }
  if (EFI_ERROR(Status)) {
    BootServices->FreePages(Base, Pages);
    return Status;
  }
  Image->Base = Base;
  Image->Pages = Pages;
  Image->Size = Optional.SizeOfImage;
  Image->EbcEntry = Bytes + Optional.AddressOfEntryPoint;
  return EFI_SUCCESS;
}

EFI_STATUS ThunkEbcImage(EFI_EBC_PROTOCOL *Ebc, EFI_HANDLE Owner, EBC_LOADED_IMAGE *Image, EBC_LOAD_ERROR *Error) {
  VOID *Thunk = NULL;
  EFI_STATUS Status = Ebc->CreateThunk(Ebc, Owner, Image->EbcEntry, &Thunk);
  if (EFI_ERROR(Status)) {
    Error->Reason = "CreateThunk refused the entry point";
    return Status;
  }
  Image->Entry = (EFI_IMAGE_ENTRY_POINT)Thunk;
  return EFI_SUCCESS;
}

EFI_STATUS LoadEbcImage(EFI_EBC_PROTOCOL *Ebc, EFI_HANDLE Owner, const UINT8 *File, UINTN FileSize,
                        EBC_LOADED_IMAGE *Image, EBC_LOAD_ERROR *Error) {
  EFI_STATUS Status = LayOutEbcImage(File, FileSize, Image, Error);
  if (!EFI_ERROR(Status)) {
    Status = ThunkEbcImage(Ebc, Owner, Image, Error);
    if (EFI_ERROR(Status)) {
      UnloadEbcImage(Ebc, Owner, Image);
    }
  }
  return Status;
}

VOID UnloadEbcImage(EFI_EBC_PROTOCOL *Ebc, EFI_HANDLE Owner, EBC_LOADED_IMAGE *Image) {
  if (Image->Base == 0) {
    return;
  }
  if (Image->Entry != NULL) {
    Ebc->UnloadImage(Ebc, Owner);
  }
  BootServices->FreePages(Image->Base, Image->Pages);
  ZeroMem(Image, sizeof(*Image));
}
