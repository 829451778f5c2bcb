# The armhf target built with clang (the compiler of the Android NDK), using
# Debian's cross binutils and libraries; tests run under qemu-arm.
include(${CMAKE_CURRENT_LIST_DIR}/armhf.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${CAC_ARM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${CAC_ARM_TRIPLE})
