# dosbox_run(folder commands...): runs the DOS commands in DOSBox, headless, with folder as drive
# C: and the current one, and fails the script when DOSBox does not run to its end. For the -P
# scripts that test the DOS door.
function(dosbox_run work)
  list(JOIN ARGN "\n" commands)
  file(WRITE ${work}/dosbox.conf "[dosbox]\nmemsize=4\n[cpu]\ncycles=max\n[serial]\n\
serial1=disabled\n[autoexec]\nmount c \"${work}\"\nc:\n${commands}\nexit\n")
  set(ENV{SDL_VIDEODRIVER} dummy)
  set(ENV{SDL_AUDIODRIVER} dummy)
  execute_process(COMMAND ${DOSBOX} -conf ${work}/dosbox.conf -noconsole -exit
    WORKING_DIRECTORY ${work} TIMEOUT 60 RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "dosbox did not run to its end: ${failed}")
  endif()
endfunction()
