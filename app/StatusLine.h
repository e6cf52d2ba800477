// The window's status line while a drive is written: the stage in words, the share of the whole
// update that the progress bar shows, and the time left once it can be told.
#pragma once

#include "cKIVAThread.h"

#include <QString>

namespace StatusLine {

// "Writing: 29%", "Checking what was written: 92%"
QString phaseText(cKIVAThread::Phase phase, int percent);

// "40 s left", "about 3 min left" for the whole update, read back included; empty while too little
// of the phase is done, or too little time has passed, to tell. percent is the whole update's (the
// bar's); phaseElapsedMs counts from the start of the phase. While writing, reading the image
// back is reckoned to take as long as writing it.
QString timeLeft(cKIVAThread::Phase phase, int percent, qint64 phaseElapsedMs);

} // namespace StatusLine
