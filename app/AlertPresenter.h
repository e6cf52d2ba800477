// How a dialog reaches the user: QTavexMessageBox prepares everything an alert needs and hands it to
// the current presenter, which shows it and reports the position of the button that was chosen.
#pragma once

#include <QString>

#include <array>
#include <optional>

// The kind of alert, which decides the icon.
enum class AlertKind { Plain, Note, Caution, Stop };

// Every text is shown as plain text: parts of it come from drives and packages.
struct AlertRequest
{
    QString caption;
    QString text;            // the main message
    QString informativeText; // the explanation shown below it
    QString advice;          // a paragraph after it: which drive, what happened, what to do; may be empty
    QString detailedText;    // more for those who ask (the reason an update failed); may be empty
    AlertKind kind = AlertKind::Plain;
    // The labels of the first (default-position) button, the cancel-position button and the
    // third button; an empty optional means no button in that position.
    std::array<std::optional<QString>, 3> buttons;
    int defaultButton = 1; // 1 to 3
    int cancelButton = 0;  // 1 to 3, or 0 for none
};

class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;

    // Shows the alert modally and returns the chosen button's position: 1, 2 or 3. Anything else
    // counts as the cancel-position button.
    virtual int present(const AlertRequest& request) = 0;
};
