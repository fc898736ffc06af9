# Renders a manual page as plain ASCII text with DOS line ends, for Notepad: no overstrikes for
# bold or underline, no escape sequences.
#   cmake -DGROFF=... -DPAGE=brivet.1 -DTEXT=brivet.txt -P render_manual.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
  OUTPUT_VARIABLE text RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "groff could not render ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
