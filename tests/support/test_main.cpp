// Test main: Qt runs headless and the settings store lives in a private
// temporary folder, so no test touches the user's real settings.
#include <QApplication>
#include <gtest/gtest.h>

#include "support/private_environment.h"

int main(int argc, char **argv)
{
    const PrivateEnvironment environment;
    if (!environment.ok())
        return 2;
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
