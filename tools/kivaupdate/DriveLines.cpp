/*
 * Keeps one line of state per drive and shows it either as a block redrawn in place on a terminal
 * or as plain printed lines elsewhere. Calls from the workers change a Line under mMutex; on a
 * terminal redraw() then builds every row anew through text() and fitted() and notes its length in
 * mDrawnLengths. drawnRows() turns those lengths into the rows to move up before the next drawing.
 * Text from elsewhere goes through above(), which clears the block, prints and draws it again.
 * Without a terminal redraw() does nothing, and message() and finish() print instead.
 */
#include "DriveLines.h"

#include "ProgressReport.h"

#include "Terminal.h"
#include "VolumeAnnouncements.h"

namespace {

// A terminal is redrawn at most this often; the workers report every chunk.
constexpr qint64 kRedrawMs = 100;

// Terminals take a count of 0 as 1, so rows must be at least 1: redraw() tests for it, and above()
// returns earlier when nothing is drawn.
QString up(int rows)
{
    return QStringLiteral("\x1b[%1A").arg(rows);
}

} // namespace

DriveLines::DriveLines(std::FILE* out, bool terminal, const QStringList& names, unsigned long long totalBytes,
                       Columns columns, bool verify, int startingNow)
    : mOut(out), mTerminal(terminal), mTotal(totalBytes), mVerify(verify), mColumns(std::move(columns))
{
    if (mColumns)
        mWidth = mColumns();
    int width = 0;
    for (const QString& name : names)
        width = qMax(width, int(name.size()));
    for (const QString& name : names) {
        Line line;
        line.name = ProgressReport::shown(name).leftJustified(width);
        line.timer.start();
        // With startingNow 2 and three names, the first two keep Starting and the third waits; -1
        // leaves none waiting.
        if (startingNow >= 0 && int(mLines.size()) >= startingNow)
            line.stage = Stage::Waiting;
        mLines.push_back(line);
    }
    if (mTerminal) {
        TavexScsiLib::setVolumeAnnouncer(
            [this](const std::string& line) { above(mOut, QString::fromLocal8Bit(line.c_str())); });
    }
    std::lock_guard lock(mMutex);
    redraw(true);
}

// The announcer captured this, so it must be gone before the members are.
DriveLines::~DriveLines()
{
    if (mTerminal)
        TavexScsiLib::setVolumeAnnouncer({});
}

void DriveLines::put(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), mOut);
    std::fflush(mOut);
}

QString DriveLines::text(const Line& line) const
{
    // An outcome outranks the stage, so a finished drive keeps its last line whatever is redrawn
    // later.
    if (!line.outcome.isEmpty())
        return QStringLiteral("%1  %2").arg(line.name, line.outcome);
    switch (line.stage) {
    case Stage::Waiting: return QStringLiteral("%1  waiting").arg(line.name);
    case Stage::Starting: return QStringLiteral("%1  starting").arg(line.name);
    case Stage::Writing:
    case Stage::Checking: break;
    }
    const auto phase = line.stage == Stage::Writing ? cKIVAThread::Phase::Writing : cKIVAThread::Phase::Checking;
    return QStringLiteral("%1  %2").arg(
        line.name, ProgressReport::barLine(phase, line.percent, mVerify, mTotal, line.timer.elapsed(),
                                           mWidth > 0 ? mWidth - int(line.name.size()) - 2 : 0));
}

// A line one column short of the width: one that fills the row would leave the cursor there on
// some terminals and on the next row on others.
QString DriveLines::fitted(const QString& text) const
{
    // At width 80 a text of 79 is kept; one of 80 is cut to 78 and gets an ellipsis, 79 in all.
    if (mWidth < 2 || text.size() < mWidth)
        return text;
    return text.left(mWidth - 2) + QChar(0x2026);
}

// The rows the lines drawn take now, at the terminal's present width: a terminal made narrower
// wraps them.
int DriveLines::drawnRows()
{
    if (mColumns && KivaPlatform::terminalResized())
        mWidth = mColumns();
    int rows = 0;
    // Rounded up: a line of 79 on a terminal now 40 wide takes (79 + 39) / 40 = 2 rows.
    for (int length : mDrawnLengths)
        rows += mWidth > 0 && length > mWidth ? (length + mWidth - 1) / mWidth : 1;
    return rows;
}

// The caller holds mMutex. An unforced call within kRedrawMs of the last drawing is dropped; the
// state is already stored, so the next drawing shows it.
void DriveLines::redraw(bool force)
{
    if (!mTerminal)
        return;
    if (!force && !mDrawnLengths.empty() && mSinceDrawn.elapsed() < kRedrawMs)
        return;
    const int rows = drawnRows();
    QString screen = rows > 0 ? up(rows) : QString();
    mDrawnLengths.clear();
    for (const Line& line : mLines) {
        const QString shown = fitted(text(line));
        // Each row ends in a line feed, which leaves the cursor just below the block, where
        // up(rows) counts from.
        screen += QStringLiteral("\r%1\x1b[K\n").arg(shown);
        mDrawnLengths.push_back(int(shown.size()));
    }
    put(screen);
    mSinceDrawn.start();
}

void DriveLines::above(std::FILE* stream, const QString& text)
{
    std::lock_guard lock(mMutex);
    if (!mTerminal || mDrawnLengths.empty()) {
        std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
        std::fflush(stream);
        return;
    }
    // The block is cleared row by row, the text printed where it began, the block drawn below.
    const int rows = drawnRows();
    QString clear = up(rows);
    for (int row = 0; row < rows; ++row)
        clear += QStringLiteral("\r\x1b[K\n");
    // put() flushes mOut before stream is written, so the order on the screen holds even when the
    // two differ.
    put(clear + up(rows));
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
    // With no lengths left, redraw() starts at the cursor instead of moving up over the text just
    // printed.
    mDrawnLengths.clear();
    redraw(true);
}

void DriveLines::started(int drive)
{
    std::lock_guard lock(mMutex);
    Line& line = mLines.at(static_cast<std::size_t>(drive));
    // A drive that is past waiting is never set back by a late or repeated call.
    if (line.stage != Stage::Waiting)
        return;
    line.stage = Stage::Starting;
    redraw(true);
}

void DriveLines::phase(int drive, cKIVAThread::Phase phase)
{
    std::lock_guard lock(mMutex);
    Line& line = mLines.at(static_cast<std::size_t>(drive));
    line.stage = phase == cKIVAThread::Phase::Writing ? Stage::Writing : Stage::Checking;
    line.timer.restart();
}

void DriveLines::progress(int drive, int percent)
{
    std::lock_guard lock(mMutex);
    Line& line = mLines.at(static_cast<std::size_t>(drive));
    if (line.stage == Stage::Waiting || line.stage == Stage::Starting) {
        // Progress without a phase announced first: writing.
        line.stage = Stage::Writing;
        line.timer.restart();
    }
    line.percent = percent;
    redraw(false);
}

void DriveLines::message(int drive, const QString& text)
{
    if (mTerminal)
        return;
    std::lock_guard lock(mMutex);
    Line& line = mLines.at(static_cast<std::size_t>(drive));
    // "Updating ToolPart (37%)": a line per tenth of the way is enough for a log; other texts
    // each once.
    const QString kind = text.section(QStringLiteral(" ("), 0, 0);
    // The tenth comes from progress(), not from the text: at 37 it is 3, a same text at 39 is
    // dropped, and one at 40 is printed.
    const int tenth = line.percent / 10;
    if (kind == line.lastShown && tenth == line.lastTenth)
        return;
    line.lastShown = kind;
    line.lastTenth = tenth;
    put(QStringLiteral("%1: %2\n").arg(line.name.trimmed(), ProgressReport::shown(text)));
}

void DriveLines::finish(int drive, const QString& outcome)
{
    std::lock_guard lock(mMutex);
    Line& line = mLines.at(static_cast<std::size_t>(drive));
    line.outcome = ProgressReport::shown(outcome);
    if (mTerminal)
        redraw(true);
    else
        put(QStringLiteral("%1: %2\n").arg(line.name.trimmed(), outcome));
}
