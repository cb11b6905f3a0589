/*
 * Turns the command line into messages for the running instance and ends with the status that
 * runCommandLineTool returns. The send function puts a message into the socket's wire form and
 * translates the delivery result into the tool's own terms. It shares one optional process id with
 * the environment's deliveredTo callback: a delivery fills it in, and the tool reads it
 * afterwards.
 */
#include "agent/CommandLineTool.h"
#include "app/SingleInstance.h"

#include <QCoreApplication>

#include <memory>
#include <optional>

int main(int argc, char *argv[])
{
    using namespace ombrix;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrix-cli"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ombrix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBRIX_VERSION));

    // The tool speaks to the running instance over its single-instance socket, and
    // notes which process took its message.
    auto deliveredTo = std::make_shared<std::optional<qint64>>();
    auto send = [deliveredTo](const agent::ToolMessage &message, int timeoutMs, QString *error) {
        app::InstanceMessage wire;
        wire.urls = message.urls;
        wire.callerToken = message.callerToken;
        wire.callerFolder = message.callerFolder;
        switch (app::deliverInstanceMessage(app::instanceSocketPath(), wire, timeoutMs, error, deliveredTo.get())) {
        case app::InstanceDelivery::delivered:
            return agent::ToolHandOff::delivered;
        case app::InstanceDelivery::noListener:
            return agent::ToolHandOff::noListener;
        case app::InstanceDelivery::tooLong:
            return agent::ToolHandOff::tooLong;
        // Leaves the switch rather than returning, so the final return also covers a value outside
        // the four cases.
        case app::InstanceDelivery::noAnswer:
            break;
        }
        return agent::ToolHandOff::noAnswer;
    };
    agent::ToolEnvironment environment = agent::ToolEnvironment::standard(send);
    // Reads the shared value when called, not now; it stays empty until a delivery has set it.
    environment.deliveredTo = [deliveredTo] { return *deliveredTo; };
    return agent::runCommandLineTool(QCoreApplication::arguments().mid(1), std::move(environment));
}
