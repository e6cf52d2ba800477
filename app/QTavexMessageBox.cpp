#include "QTavexMessageBox.h"

#include "QMessageBoxPresenter.h"

#include <QCoreApplication>

namespace {

// Returns a reference to the pointer itself, so setPresenter can assign through it. Being a local
// static, it is ready even if used during static initialisation.
AlertPresenter*& installedPresenter()
{
    static AlertPresenter* presenter = nullptr;
    return presenter;
}

AlertKind kindOf(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::NoIcon: return AlertKind::Plain;
    case QMessageBox::Warning: return AlertKind::Caution;
    case QMessageBox::Critical: return AlertKind::Stop;
    default: return AlertKind::Note; // Information, Question and anything unknown
    }
}

} // namespace

QString tavexdlgtranslate(int code)
{
    // Drops the flags, so a button marked Default or Escape gets the same label as an unmarked
    // one.
    const int kind = code & 0xFF;
    switch (kind) {
    case QTavexMessageBox::Ok: return QCoreApplication::translate("QObject", "OK");
    case QTavexMessageBox::Cancel: return QCoreApplication::translate("QObject", "Cancel");
    case QTavexMessageBox::Yes: return QCoreApplication::translate("QObject", "Yes");
    case QTavexMessageBox::No: return QCoreApplication::translate("QObject", "No");
    // An unknown code yields a visible text rather than an empty button.
    default: return QStringLiteral("error: untranslated button text %1").arg(kind);
    }
}

AlertRequest QTavexMessageBox::buildRequest(const QString& caption, const QString& text,
                                            const QString& informativeText, QMessageBox::Icon icon,
                                            int button0, int button1, int button2,
                                            const QString& button0Text, const QString& button1Text,
                                            const QString& button2Text)
{
    AlertRequest request;
    request.caption = caption;
    request.text = text;
    request.informativeText = informativeText;
    request.kind = kindOf(icon);

    const int codes[3] = {button0, button1, button2};
    const QString* labels[3] = {&button0Text, &button1Text, &button2Text};
    for (int i = 0; i < 3; ++i) {
        // A caller's text wins over the standard label, but a text for a position with code 0 is
        // ignored.
        if (codes[i] != 0)
            request.buttons[i] = labels[i]->isEmpty() ? tavexdlgtranslate(codes[i]) : *labels[i];
    }

    // Position 1 is the default when nothing is marked, and the first mark wins when several are.
    // Ok | Default, Cancel | Escape, 0 gives default 1 and cancel 2.
    request.defaultButton = 1;
    for (int i = 0; i < 3; ++i) {
        if (codes[i] & Default) {
            request.defaultButton = i + 1;
            break;
        }
    }
    // A button marked both default and cancel is only the default.
    request.cancelButton = 0;
    for (int i = 0; i < 3; ++i) {
        // Cancel | Default | Escape in second place gives default 2 and cancel 0, unless another
        // button has Escape alone.
        if ((codes[i] & Escape) && !(codes[i] & Default)) {
            request.cancelButton = i + 1;
            break;
        }
    }
    return request;
}

namespace {

int chosenButton(const AlertRequest& request, int button0, int button1, int button2)
{
    // Positions become codes without flags: for Yes, 0, No, position 3 returns No. Position 2 and
    // any unexpected value return the second code, here 0, so callers that leave that position
    // empty must expect 0.
    switch (QTavexMessageBox::presenter().present(request)) {
    case 1: return button0 & 0xFF;
    case 3: return button2 & 0xFF;
    default: return button1 & 0xFF;
    }
}

} // namespace

int QTavexMessageBox::messagebox(const QString& caption, const QString& text, const QString& informativeText,
                                 QMessageBox::Icon icon, int button0, int button1, int button2,
                                 QString button0Text, QString button1Text, QString button2Text)
{
    return chosenButton(buildRequest(caption, text, informativeText, icon, button0, button1, button2, button0Text,
                                     button1Text, button2Text),
                        button0, button1, button2);
}

int QTavexMessageBox::messageboxWithDetails(const QString& caption, const QString& text,
                                            const QString& informativeText, const QString& detailedText,
                                            QMessageBox::Icon icon, int button0, int button1, int button2,
                                            const QString& advice)
{
    AlertRequest request =
        buildRequest(caption, text, informativeText, icon, button0, button1, button2, QString(), QString(), QString());
    request.detailedText = detailedText;
    request.advice = advice;
    return chosenButton(request, button0, button1, button2);
}

AlertPresenter* QTavexMessageBox::setPresenter(AlertPresenter* presenter)
{
    // The previous pointer is returned so a caller can restore it later; it is null if the
    // standard presenter was in use, and passing null brings that one back. Ownership is not
    // taken, so the presenter must live as long as it is installed.
    AlertPresenter* previous = installedPresenter();
    installedPresenter() = presenter;
    return previous;
}

AlertPresenter& QTavexMessageBox::presenter()
{
    if (AlertPresenter* presenter = installedPresenter())
        return *presenter;
    // Created on first use without an installed presenter, then kept for the rest of the program,
    // so the returned reference stays valid.
    static QMessageBoxPresenter standard;
    return standard;
}
