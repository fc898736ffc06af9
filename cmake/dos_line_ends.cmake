# Copies a text file with DOS line ends (CR LF), for a sysop who reads it with a DOS editor.
#   cmake -DFROM=guide.md -DTO=GUIDE.TXT -P dos_line_ends.cmake
file(READ ${FROM} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TO} "${text}")
