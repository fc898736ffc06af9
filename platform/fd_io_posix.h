#pragma once

namespace platform {

/// True when count more descriptors can be opened and one still be left for a file the door
/// must open later (the text file). For descriptors the door can do without (a private
/// description of a lent tty or a console handle, the hang-up signals' pipe): under a low
/// `ulimit -n` they give way to the file the caller is to be sent.
bool leavesRoomFor(int count);

}  // namespace platform
