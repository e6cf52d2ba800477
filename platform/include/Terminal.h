// Whether the standard streams are interactive terminals, for tools that prompt and draw progress.
#pragma once

namespace KivaPlatform {

bool standardInputIsTerminal();
bool standardOutputIsTerminal();
bool standardErrorIsTerminal();

} // namespace KivaPlatform
