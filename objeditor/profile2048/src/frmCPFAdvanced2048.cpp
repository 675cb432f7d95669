/*
 * Builds the 2048-bit dialog by letting CPFAdvancedForm lay itself out with a gap of one row, then
 * filling the gap with a label, a number box and an up-down control of index 4. The new controls
 * join the base class's arrays, and the base is then told which indexes to clamp, treat as header
 * and check. The tab order is taken at the start and set again at the end with the new controls in
 * it.
 */
#include "vrlZeph/frmCPFAdvanced2048.h"

#include "Place.h"

#include "ax/Convert.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"

#include <algorithm>

namespace vrlZeph {
namespace {

constexpr double kRowShift = 360; // the new row's height: the rows below it move down this much

void InsertAfter(std::vector<QWidget*>& order, QWidget* anchor, QWidget* widget)
{
    // The anchor has to be in the list, as one past end() is no valid position.
    order.insert(std::find(order.begin(), order.end(), anchor) + 1, widget);
}

} // namespace

frmCPFAdvanced2048::frmCPFAdvanced2048(Zeph& owner) : CPFAdvancedForm(owner, "frmCPFAdvanced2048", kRowShift)
{
    std::vector<QWidget*> order = DesignTabOrder();
    setFixedSize(static_cast<int>(ax::TwipsToPixels(5760)), static_cast<int>(ax::TwipsToPixels(7500)));
    // The flags to the right of the header keep their places.
    for (ax::CheckBox* flag : chkPerso)
        flag->SetTop(flag->Top() - kRowShift);
    // The header labels sit 360 twips apart: 870 for the new one, then 1230 and 1590.
    lblLabels[2]->Move(60, 1230, 1695, 255);
    lblLabels[3]->Move(60, 1590, 1695, 255);

    auto* label = vrlZeph::Place<ax::Label>(this, "lblLabels", 4, 60, 870, 1695, 255, "Private 2048 Keys");
    label->SetAlignment(ax::Label::vbRightJustify);
    label->setWordWrap(false);
    lblLabels.push_back(label);

    auto* keys = vrlZeph::Place<ax::TextBox>(this, "txtPerso", 4, 1800, 840, 615, 285);
    keys->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    keys->SetMaxLength(5);
    keys->SetText("1");
    txtPerso.push_back(keys);

    auto* updown = new ax::UpDown(this);
    updown->SetName("updPerso", 4);
    updown->Move(2430, 840, 255, 285);
    updown->SetMin(0);
    updown->SetMax(15);
    updown->SetValue(1);
    updown->SetIncrement(1);
    updown->SetBuddyControl(keys);
    // The null at index 3 keeps updPerso's indexes equal to txtPerso's, so a loop over updPerso
    // has to skip it.
    updPerso.resize(4, nullptr); // there is no updPerso(3)
    updPerso.push_back(updown);
    updPerso[0]->SetMin(0);

    AttachNumberBox(keys, nullptr);
    connect(keys, &ax::TextBox::Change, this, [this] { txtPerso_Change(4); });
    SetKeyCountClamps({0, 4});
    SetHeaderMembers({0, 1, 2, 3, 4}, {0, 1, 2, 4});
    SetKeyRules(KeyRules::TwoCounts);

    InsertAfter(order, txtPerso[0], keys);
    InsertAfter(order, updPerso[0], updown);
    auto offline = std::find(order.begin(), order.end(), chkOffline[0]);
    std::swap(*offline, *(offline + 2)); // chkOffline(1), txtOffline, chkOffline(0)
    SetTabOrder(std::move(order));
}

} // namespace vrlZeph
