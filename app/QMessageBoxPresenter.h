// The default presenter: a modal QMessageBox.
#pragma once

#include "AlertPresenter.h"

class QMessageBoxPresenter final : public AlertPresenter
{
public:
    int present(const AlertRequest& request) override;
};
