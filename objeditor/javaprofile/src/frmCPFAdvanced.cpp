#include "vrlZeph/frmCPFAdvanced.h"

#include "ax/StdControls.h"

namespace vrlZeph {

frmCPFAdvanced::frmCPFAdvanced(Zeph& owner) : CPFAdvancedForm(owner, "frmCPFAdvanced") {}

namespace {

class FormDialog : public JavaProfileDialog {
public:
    explicit FormDialog(std::function<CPFAdvancedForm*(Zeph&)> make) : m_make(std::move(make)) {}
    ~FormDialog() override { delete m_form.data(); }

    void Init(const JavaProfileArgs& args) override
    {
        if (!m_form && args.CV)
            m_form = m_make(*args.CV);
        if (m_form)
            m_form->Init(args);
    }
    void ShowModal(QWidget*) override
    {
        if (m_form)
            m_form->ShowModal();
    }
    bool bOK() const override { return m_form && m_form->bOK; }
    QObject* Control(const QString& name, int index) override
    {
        return m_form ? m_form->Control(name, index) : nullptr;
    }

private:
    std::function<CPFAdvancedForm*(Zeph&)> m_make;
    QPointer<CPFAdvancedForm> m_form; // the editor control owns it as well
};

} // namespace

std::unique_ptr<JavaProfileDialog> JavaProfileDialogOf(std::function<CPFAdvancedForm*(Zeph&)> make)
{
    return std::make_unique<FormDialog>(std::move(make));
}

} // namespace vrlZeph
