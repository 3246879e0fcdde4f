MOVbw R1(+1,+0), R2
MOVIqb R1, 5
JMP8 Nowhere
X equ X
struct S
  UINT32 A
ends
MOVn R1, @R2(S.B)
