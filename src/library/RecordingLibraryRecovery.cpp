#include "library/RecordingLibrary.h"

namespace ombrix::library {

// The recovery of interrupted captures is not in place yet: start-up calls this step
// at its place (after the Recordings folder exists, before the first scan), and for
// now it leaves every take where it is.
void RecordingLibrary::recoverInterruptedCaptures() { }

} // namespace ombrix::library
