// The one way the program shows a dialog: a modal alert with up to three buttons.
#pragma once

#include "AlertPresenter.h"

#include <QMessageBox>
#include <QString>

class QTavexMessageBox
{
public:
    // Button codes: the low byte is the button's kind; Default and Escape mark the default and
    // the cancel button.
    enum ButtonCode {
        NoButton = 0,
        Ok = 1,
        Cancel = 2,
        Yes = 3,
        No = 4,
        Default = 0x100,
        Escape = 0x200,
    };

    // Shows the alert and returns the low byte of the chosen button's code. Labels left empty
    // come from tavexdlgtranslate. The caption may serve as the dialog's title.
    static int messagebox(const QString& caption, const QString& text, const QString& informativeText,
                          QMessageBox::Icon icon, int button0, int button1, int button2,
                          QString button0Text = QString(), QString button1Text = QString(),
                          QString button2Text = QString());

    // The same alert with detailed text behind a "Show Details..." button (none when empty) and
    // a paragraph of advice after the informative text (none when empty).
    static int messageboxWithDetails(const QString& caption, const QString& text, const QString& informativeText,
                                     const QString& detailedText, QMessageBox::Icon icon, int button0, int button1,
                                     int button2, const QString& advice = QString());

    // The alert exactly as messagebox hands it to the presenter.
    static AlertRequest buildRequest(const QString& caption, const QString& text,
                                     const QString& informativeText, QMessageBox::Icon icon,
                                     int button0, int button1, int button2, const QString& button0Text,
                                     const QString& button1Text, const QString& button2Text);

    // Installs the presenter that shows every alert from now on (null restores the QMessageBox
    // one) and returns the one it replaces. The caller keeps ownership.
    static AlertPresenter* setPresenter(AlertPresenter* presenter);
    static AlertPresenter& presenter();
};

// The label of a button kind; only the low byte of the code counts.
QString tavexdlgtranslate(int code);
