/*
 * Turns an Alert into a QMessageBox and suspends the calling coroutine until the box closes, then
 * answers with the clicked button's position in alert.buttons. Callers of standard() share one
 * stateless presenter.
 */
#include "app/ui/AlertPresenter.h"

#include <QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace ombrix::app {

namespace {

class MessageBoxPresenter final : public AlertPresenter {
public:
    QCoro::Task<int> present(Alert alert, QWidget *parent) override
    {
        // A parent destroyed during the wait takes the box with it; the guarded pointer then reads
        // null and the answer is -1.
        QPointer<QMessageBox> box = new QMessageBox(parent);
        box->setIcon(alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
        box->setText(alert.message);
        box->setInformativeText(alert.informativeText);
        box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        QList<QAbstractButton *> buttons;
        for (int i = 0; i < alert.buttons.size(); ++i) {
            const auto role = i == alert.cancelButton ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
            QPushButton *button = box->addButton(alert.buttons[i], role);
            if (i == alert.defaultButton)
                box->setDefaultButton(button);
            if (i == alert.cancelButton)
                box->setEscapeButton(button);
            buttons.append(button);
        }
        box->open();
        auto finished = qCoro(box.data(), &QMessageBox::finished);
        co_await std::move(finished);
        if (!box)
            co_return -1;
        // Escape counts as a click on the escape button, and Qt makes a lone button the escape
        // button, so the default "OK" alert answers 0.
        const int index = int(buttons.indexOf(box->clickedButton()));
        box->deleteLater();
        co_return index;
    }
};

} // namespace

AlertPresenter &AlertPresenter::standard()
{
    static MessageBoxPresenter presenter;
    return presenter;
}

} // namespace ombrix::app
