# The DOS door's footprint against its goals: the size of BRIVET.COM on disk, and the
# conventional memory it holds while it runs (its program block and its copy of the environment,
# with their memory control blocks), as MEMPROBE.COM measures it under DOSBox.
#   cmake -DDOSBOX=dosbox -DDOOR=BRIVET.COM -DPROBE=MEMPROBE.COM -DWORK=folder
#     [-DMAX_FILE=bytes] [-DMAX_MEMORY=bytes] -P footprint.cmake
if(NOT MAX_FILE)
  set(MAX_FILE 24576)
endif()
if(NOT MAX_MEMORY)
  set(MAX_MEMORY 40960)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${DOOR} ${WORK}/BRIVET.COM)
file(COPY_FILE ${PROBE} ${WORK}/MEMPROBE.COM)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/dosbox_run.cmake)
dosbox_run(${WORK} "MEMPROBE.COM BRIVET.COM -P0 -THello -W1 > PROBE.TXT")
file(READ ${WORK}/PROBE.TXT probe)
if(NOT probe MATCHES "before=([0-9]+) during=([0-9]+) status=([0-9]+) yields=")
  message(FATAL_ERROR "the probe reported nothing: ${probe}")
endif()
math(EXPR memory "(${CMAKE_MATCH_1} - ${CMAKE_MATCH_2}) * 16")
set(status ${CMAKE_MATCH_3})
file(SIZE ${DOOR} size)
message(STATUS "BRIVET.COM: ${size} bytes on disk (goal ${MAX_FILE}), ${memory} bytes of "
  "conventional memory while it runs (goal ${MAX_MEMORY}), status ${status}")
if(NOT status EQUAL 0 OR memory LESS_EQUAL 0)
  message(FATAL_ERROR "the measured run did not end normally or did not wait")
endif()
if(size GREATER MAX_FILE OR memory GREATER MAX_MEMORY)
  message(FATAL_ERROR "the door is over its goal")
endif()
