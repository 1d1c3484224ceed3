// Test entry of the Qt layer's tests under Wine: one QApplication on the `windows` platform, the
// one the launcher uses there, so that text is measured and laid out by the Windows font engine.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
