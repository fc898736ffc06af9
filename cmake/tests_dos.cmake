# The DOS door's tests run it under DOSBox, with the project's FOSSIL driver where a caller is
# played (tests/dos). A first look that it starts at all comes with the build.
find_program(BRIVET_DOSBOX dosbox)
if(BRIVET_DOSBOX)
  add_test(NAME dos_local_smoke
    COMMAND ${CMAKE_COMMAND} -DDOSBOX=${BRIVET_DOSBOX} -DDOOR=$<TARGET_FILE:brivet>
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/dos_local_smoke
      -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/dos_local_smoke.cmake)
  # Its size on disk and the memory it holds while it runs, against their goals; and its waits
  # under a multitasker, which the same probe plays.
  find_program(BRIVET_NASM nasm)
  if(BRIVET_NASM)
    set(probe ${CMAKE_CURRENT_BINARY_DIR}/MEMPROBE.COM)
    add_custom_command(OUTPUT ${probe}
      COMMAND ${BRIVET_NASM} -f bin -o ${probe} ${CMAKE_CURRENT_SOURCE_DIR}/bench/dos/memprobe.asm
      DEPENDS bench/dos/memprobe.asm VERBATIM)
    add_custom_target(brivet_memprobe ALL DEPENDS ${probe})
    add_test(NAME dos_footprint
      COMMAND ${CMAKE_COMMAND} -DDOSBOX=${BRIVET_DOSBOX} -DDOOR=$<TARGET_FILE:brivet>
        -DPROBE=${probe} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/dos_footprint
        -P ${CMAKE_CURRENT_SOURCE_DIR}/bench/dos/footprint.cmake)
    add_test(NAME dos_time_slice
      COMMAND ${CMAKE_COMMAND} -DDOSBOX=${BRIVET_DOSBOX} -DDOOR=$<TARGET_FILE:brivet>
        -DPROBE=${probe} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/dos_time_slice
        -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/dos_time_slice.cmake)
  endif()
else()
  message(STATUS "No dosbox: the DOS door is built, not tested")
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/CMakeLists.txt)
  add_subdirectory(tests/dos)
endif()
