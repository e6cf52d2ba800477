// An alert presenter for tests: records every alert and answers from a queue of button positions.
#pragma once

#include "AlertPresenter.h"
#include "QTavexMessageBox.h"

#include <deque>
#include <functional>
#include <vector>

class ScriptedAlertPresenter final : public AlertPresenter
{
public:
    // Installs itself as the presenter for its lifetime.
    ScriptedAlertPresenter() : mPrevious(QTavexMessageBox::setPresenter(this)) {}
    ~ScriptedAlertPresenter() override { QTavexMessageBox::setPresenter(mPrevious); }
    ScriptedAlertPresenter(const ScriptedAlertPresenter&) = delete;
    ScriptedAlertPresenter& operator=(const ScriptedAlertPresenter&) = delete;

    // Queues the position (1 to 3) chosen at the next alert. With the queue empty, alerts are
    // answered with their default button.
    void answer(int position) { mAnswers.push_back(position); }

    // Called while each alert is up, before it is answered: lets a test look at the window then.
    void onPresent(std::function<void(const AlertRequest&)> hook) { mHook = std::move(hook); }

    int present(const AlertRequest& request) override
    {
        alerts.push_back(request);
        if (mHook)
            mHook(request);
        if (mAnswers.empty())
            return request.defaultButton;
        const int position = mAnswers.front();
        mAnswers.pop_front();
        return position;
    }

    std::vector<AlertRequest> alerts;

private:
    AlertPresenter* mPrevious;
    std::deque<int> mAnswers;
    std::function<void(const AlertRequest&)> mHook;
};
