#pragma once

#include "link/com_link.h"

/// Sends the text file at path to the caller, line by line, each line followed by "\r\n".
/// A file that cannot be opened, or that fails to be read, ends the run abnormally (status 3).
/// While the file keeps the door waiting, the link keeps watching the carrier.
void showTextFile(ComLink& link, const char* path);
