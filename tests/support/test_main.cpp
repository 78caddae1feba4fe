#include "ui/AppFont.h"

#include <QApplication>

#include <gtest/gtest.h>

// Every test program gets a QApplication, so widget tests and core tests share one main.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    harbrook::loadTahoma();
    return RUN_ALL_TESTS();
}
