// The main of every test executable: creates the Qt application object the tests
// need (widgets or GUI), installs the logging handler and runs GoogleTest. The
// platform plugin comes from QT_QPA_PLATFORM, which CTest sets per label
// (offscreen, or xcb for integration tests on the harness's display).
#include "BundleFiles.h"
#include "foundation/Logging.h"
#include "foundation/MemoryAllocator.h"

#include <gtest/gtest.h>

#ifdef OMBRIX_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

#include <cstdlib>

int main(int argc, char **argv)
{
    ombrix::configureMemoryAllocator();
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Listing tests must not need a display.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--gtest_list_tests") == 0)
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ombrix::logging::install("ombrix-test");
    TestApplication app(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("Ombrix"));
    TestApplication::setOrganizationName(QStringLiteral("Ombrix"));
    ombrix::test::keepTestsOffTheLocalService();
    return RUN_ALL_TESTS();
}
