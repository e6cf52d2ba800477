#include "QMessageBoxPresenter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox::Icon iconOf(AlertKind kind)
{
    switch (kind) {
    case AlertKind::Note: return QMessageBox::Information;
    case AlertKind::Caution: return QMessageBox::Warning;
    case AlertKind::Stop: return QMessageBox::Critical;
    case AlertKind::Plain: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

int QMessageBoxPresenter::present(const AlertRequest& request)
{
    QMessageBox box(iconOf(request.kind), request.caption, request.text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setInformativeText(request.advice.isEmpty() ? request.informativeText
                                                    : request.informativeText + QStringLiteral("\n\n") + request.advice);
    if (!request.detailedText.isEmpty())
        box.setDetailedText(request.detailedText);
    // A drive's serial or a package's title may look like markup: the box would take it for rich
    // text (and open the links in it).
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);

    // Only the cancel-position button takes the reject role, so Escape never answers with a
    // button the caller did not mark as the cancel button (a lone button aside).
    std::array<QPushButton*, 3> buttons{};
    for (int i = 0; i < 3; ++i) {
        if (!request.buttons[i])
            continue;
        QMessageBox::ButtonRole role = QMessageBox::ActionRole;
        if (i + 1 == request.cancelButton)
            role = QMessageBox::RejectRole;
        else if (i == 0)
            role = QMessageBox::AcceptRole;
        buttons[i] = box.addButton(*request.buttons[i], role);
    }
    if (request.defaultButton >= 1 && request.defaultButton <= 3 && buttons[request.defaultButton - 1])
        box.setDefaultButton(buttons[request.defaultButton - 1]);
    if (request.cancelButton >= 1 && request.cancelButton <= 3 && buttons[request.cancelButton - 1])
        box.setEscapeButton(buttons[request.cancelButton - 1]);

    box.exec();
    for (int i = 0; i < 3; ++i) {
        if (buttons[i] && box.clickedButton() == buttons[i])
            return i + 1;
    }
    return 2;
}
