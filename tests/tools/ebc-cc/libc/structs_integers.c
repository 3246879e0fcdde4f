/* Integer arithmetic at every width and structures passed around by value, printed
   with printf. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Checks integer conversions and arithmetic, and structures returned and passed by value, by
   printing the results. MakeBox builds a BOX from two POINT corners and returns it whole; Show
   receives its own copy. Crc32 and the loop over Squares add longer chains of integer operations. */
typedef struct {
  int16_t X, Y;
} POINT;

/* With an 8-byte aligned uint64_t, padding follows Tag and Label, and the size is 40. */
typedef struct {
  POINT Corner[2];
  uint8_t Tag;
  uint64_t Area;
  char Label[12];
} BOX;

static BOX MakeBox(int16_t X0, int16_t Y0, int16_t X1, int16_t Y1, const char *Label) {
  BOX B;
  memset(&B, 0, sizeof(B));
  B.Corner[0] = (POINT){X0, Y0};
  B.Corner[1] = (POINT){X1, Y1};
  B.Area = (uint64_t)((X1 - X0) * (Y1 - Y0));
  /* Only the low byte is kept: area 200 gives 6200, which is 0x38 modulo 256. */
  B.Tag = (uint8_t)(B.Area * 31);
  snprintf(B.Label, sizeof(B.Label), "%s", Label);
  return B;
}

static void Show(BOX B) {
  printf("%-11s (%4hd,%4hd)-(%4hd,%4hd) area %6llu tag 0x%02x\n", B.Label, B.Corner[0].X, B.Corner[0].Y, B.Corner[1].X,
         B.Corner[1].Y, (unsigned long long)B.Area, B.Tag);
}

static uint32_t Crc32(const uint8_t *Data, size_t Length) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t I = 0; I < Length; ++I) {
    Crc ^= Data[I];
    /* 0 - (Crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
       applied only when a 1 is shifted out, without a branch. */
    for (int K = 0; K < 8; ++K) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
  }
  return ~Crc;
}

int main(void) {
  BOX Boxes[] = {MakeBox(0, 0, 10, 20, "small"), MakeBox(-100, -50, 300, 70, "wide label!"),
                 MakeBox(5, 5, 6, 6, "unit")};
  for (size_t I = 0; I < sizeof(Boxes) / sizeof(Boxes[0]); ++I) Show(Boxes[I]);
  printf("sizeof BOX %zu POINT %zu bool %zu\n", sizeof(BOX), sizeof(POINT), sizeof(bool));

  int8_t S8 = -128;
  uint8_t U8 = 200;
  int16_t S16 = -30000;
  uint16_t U16 = 60000;
  int32_t S32 = INT32_MIN;
  uint32_t U32 = UINT32_MAX;
  int64_t S64 = INT64_MIN;
  uint64_t U64 = UINT64_MAX;
  printf("%d %u %d %u %d %u %lld %llu\n", S8, U8, S16, U16, S32, U32, (long long)S64, (unsigned long long)U64);
  /* The operands are promoted to int and the casts cut the results back: -129 becomes 127, 300
     becomes 44, -60000 becomes 5536 and 180000 becomes 48928. */
  printf("%d %d %d %u\n", (int8_t)(S8 - 1), (uint8_t)(U8 + 100), (int16_t)(S16 * 2), (uint16_t)(U16 * 3));
  printf("%d %d %lld %llu\n", S32 / -7, S32 % 7, (long long)(S64 / 3), (unsigned long long)(U64 / 10));
  /* The cast makes the shift bring in zeros, so the sign bit gives 1 and not -1. */
  printf("%x %x %llx\n", U32 >> 5, (uint32_t)S32 >> 31, (unsigned long long)(U64 << 13));

  /* A scalar reduction that -O2 would vectorize. */
  int32_t Squares[64];
  /* The squares add up to 85344, and 64 times 100 off leaves 78944. */
  for (int I = 0; I < 64; ++I) Squares[I] = I * I - 100;
  int64_t Total = 0;
  for (int I = 0; I < 64; ++I) Total += Squares[I];
  printf("reduction %lld\n", (long long)Total);

  const char *Message = "The quick brown fox jumps over the lazy dog";
  printf("crc32 %08x\n", Crc32((const uint8_t *)Message, strlen(Message)));
  /* Conversion to bool turns any nonzero value into 1, so 3 prints as 1. */
  bool Flags[4] = {true, false, 3, 0};
  printf("bools %d %d %d %d\n", Flags[0], Flags[1], Flags[2], Flags[3]);
  return 0;
}
