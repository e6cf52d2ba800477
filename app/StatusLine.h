// The window's status line while a drive is written: the stage in words, the share of the whole
// update that the progress bar shows, and the time left once it can be told.
#pragma once

#include "cKIVAThread.h"

#include <QString>

namespace StatusLine {

// "Writing: 29%", "Checking what was written: 92%"
QString phaseText(cKIVAThread::Phase phase, int percent);

// "40 s left", "about 3 min left"; empty while too little is done (or too little time has passed)
// to tell. elapsedMs counts from the start of the writing; percent is the whole update's.
QString timeLeft(int percent, qint64 elapsedMs);

} // namespace StatusLine
