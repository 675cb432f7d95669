// The peer of the start-up benchmark: a Qt program that shows one plain window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(400, 300);
    window.setWindowTitle("Bare");
    window.show();
    return application.exec();
}
