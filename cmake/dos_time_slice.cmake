# The DOS door's waits give their time back to a multitasker and to nothing else: under DOSBox,
# MEMPROBE.COM counts the door's INT 2Fh AX=1680h calls during a -W wait, once passing them on
# (plain DOS answers none: the door asks once and never again) and once answering them as a
# multitasker does (the door gives its time back all through the wait).
#   cmake -DDOSBOX=dosbox -DDOOR=BRIVET.COM -DPROBE=MEMPROBE.COM -DWORK=folder -P ...
include(${CMAKE_CURRENT_LIST_DIR}/dosbox_run.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${DOOR} ${WORK}/BRIVET.COM)
file(COPY_FILE ${PROBE} ${WORK}/MEMPROBE.COM)
dosbox_run(${WORK}
  "MEMPROBE.COM BRIVET.COM -P0 -THello -W300 > ALONE.TXT"
  "MEMPROBE.COM /M BRIVET.COM -P0 -THello -W300 > SHARED.TXT")
foreach(run ALONE SHARED)
  file(READ ${WORK}/${run}.TXT probe)
  if(NOT probe MATCHES "status=([0-9]+) yields=([0-9]+)")
    message(FATAL_ERROR "the probe reported nothing for ${run}: ${probe}")
  endif()
  set(${run}_status ${CMAKE_MATCH_1})
  set(${run}_yields ${CMAKE_MATCH_2})
endforeach()
message(STATUS "INT 2Fh AX=1680h calls during a 300 ms wait: ${ALONE_yields} alone, "
  "${SHARED_yields} under a multitasker")
if(NOT ALONE_status EQUAL 0 OR NOT SHARED_status EQUAL 0)
  message(FATAL_ERROR "the door did not end normally: ${ALONE_status}, ${SHARED_status}")
endif()
if(NOT ALONE_yields EQUAL 1)
  message(FATAL_ERROR "with no multitasker the door asked ${ALONE_yields} times, not once")
endif()
if(SHARED_yields LESS 10)
  message(FATAL_ERROR "under a multitasker the door gave its time back only ${SHARED_yields} "
    "times in 300 ms")
endif()
