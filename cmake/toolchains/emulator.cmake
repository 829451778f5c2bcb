# The emulator that runs the target's programs (tests, consumer checks) on the
# build machine: CAC_EMULATOR_NAME with the target's libraries under
# /usr/<CAC_CROSS_TRIPLE>. When it is missing the emulator stays unset, and
# configuring with tests on stops with a message naming it.
find_program(CAC_EMULATOR ${CAC_EMULATOR_NAME})
if(CAC_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CAC_EMULATOR} -L /usr/${CAC_CROSS_TRIPLE})
endif()
