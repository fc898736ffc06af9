#pragma once

#include "link/com_link.h"

/// Sends the text file at path to the caller, line by line, each line followed by "\r\n".
/// A file that cannot be opened ends the run abnormally (status 3).
void showTextFile(ComLink& link, const char* path);
