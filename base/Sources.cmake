# Sources of the base library, relative to the repository root.
set(BASE_SOURCES
  base/BaseList.cpp
  base/BaseMath.cpp
  base/BaseMemory.cpp
  base/BaseSort.cpp
  base/BaseString.cpp
)
# Linked into firmware images only; the host build has its C library.
set(BASE_IMAGE_ONLY_SOURCES
  base/CompilerIntrinsics.cpp
)
