# Runs the DOS door under DOSBox in local mode and checks what it echoed: the opening sequence,
# the title line, the text and the closing sequence, with a carriage return before every line
# feed as a DOS text-mode handle writes them.
#   cmake -DDOSBOX=dosbox -DDOOR=BRIVET.COM -DWORK=folder -P dos_local_smoke.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${DOOR} ${WORK}/BRIVET.COM)
include(${CMAKE_CURRENT_LIST_DIR}/dosbox_run.cmake)
dosbox_run(${WORK} "BRIVET.COM -P0 -THello > OUT.TXT")
file(READ ${WORK}/OUT.TXT echo HEX)
string(ASCII 27 esc)
string(ASCII 12 ff)
string(ASCII 8 bs)
string(REPEAT ${bs} 13 backspaces13)
string(REPEAT ${bs} 8 backspaces8)
string(HEX "${esc}[2J${ff}${esc}[0;36m${backspaces13}Brivet v1.2" opening)
string(HEX "\r\r\n\r\nHello${esc}[0;37m${backspaces8}\r\r\n\r\n" closing)
if(NOT echo MATCHES "^${opening}.*${closing}$")
  message(FATAL_ERROR "the echo was not the local run's: ${echo}")
endif()
