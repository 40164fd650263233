// GUI tests need one application object for the whole run, the program's
// own, so that events are dispatched as in the program. They are headless: the
// test listing that CTest runs without the tests' environment must start too.
#include "platform/application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
