// Entry point of the HTTP client's tests: Qt Network needs a QCoreApplication, whose
// event loop the client runs while it waits and for its completions.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
