#include "vrlZeph/PinText.h"

#include "ax/StdControls.h"

namespace vrlZeph {

SecurePin SecurePinOf(const QString& text)
{
    return SecurePin(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

QString PinText(const SecurePin& pin)
{
    return QString(reinterpret_cast<const QChar*>(pin.data()), static_cast<qsizetype>(pin.size()));
}

void WipeText(QString& text)
{
    text.fill(QChar(0));
    text.clear();
}

SecurePin TakePin(ax::TextBox& box)
{
    QString text = box.text();
    SecurePin pin = SecurePinOf(text);
    WipeText(text);
    box.clear();
    return pin;
}

} // namespace vrlZeph
