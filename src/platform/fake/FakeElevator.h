#pragma once

#include "platform/Elevator.h"

#include <QList>

namespace ombrix::platform {

// Records every elevated argument vector. By default it answers `answer`; with
// `runAsUser` it runs the program itself, as the calling user, and reports its exit.
class FakeElevator final : public Elevator {
public:
    QList<QStringList> calls; // program first, then the arguments
    ElevationResult answer { ElevationResult::Kind::succeeded, 0, {}, {} };
    bool runAsUser = false;

    QCoro::Task<ElevationResult> run(QString program, QStringList arguments) override
    {
        calls.append(QStringList { program } + arguments);
        if (!runAsUser)
            co_return answer;
        auto running = runProgram(program, arguments);
        ElevationResult result = co_await std::move(running);
        co_return result;
    }
};

} // namespace ombrix::platform
