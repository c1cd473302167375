// Entry point of the GoogleTest programs that use Qt Network: it needs a
// QCoreApplication, whose event loop the HTTP client runs while it waits and for its
// completions.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
