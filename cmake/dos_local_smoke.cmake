# Runs the DOS door under DOSBox in local mode and checks what it echoed: the opening sequence,
# the title line, the text and the closing sequence, with a carriage return before every line
# feed as a DOS text-mode handle writes them.
#   cmake -DDOSBOX=dosbox -DDOOR=BRIVET.COM -DWORK=folder -P dos_local_smoke.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${DOOR} ${WORK}/BRIVET.COM)
file(WRITE ${WORK}/dosbox.conf "[dosbox]\nmemsize=4\n[cpu]\ncycles=max\n[serial]\nserial1=disabled\n\
[autoexec]\nmount c \"${WORK}\"\nc:\nBRIVET.COM -P0 -THello > OUT.TXT\nexit\n")
set(ENV{SDL_VIDEODRIVER} dummy)
set(ENV{SDL_AUDIODRIVER} dummy)
execute_process(COMMAND ${DOSBOX} -conf ${WORK}/dosbox.conf -noconsole -exit
  WORKING_DIRECTORY ${WORK} TIMEOUT 60 RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
if(failed)
  message(FATAL_ERROR "dosbox did not run to its end: ${failed}")
endif()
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
