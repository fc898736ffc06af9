# What a DOS sysop copies: BRIVET.COM, its manual as text with DOS line ends, and the sample
# screens; `cpack` in the build folder packs it as brivet-<version>-dos.zip.
set_target_properties(brivet PROPERTIES OUTPUT_NAME BRIVET)
install(TARGETS brivet RUNTIME DESTINATION .)
install(FILES examples/files.ans examples/goodbye.ans examples/news.ans examples/newuser.ans
  examples/welcome.ans DESTINATION screens)
