#include "ViewingConditionsEntry.h"

// Placeholder while the presets are being built.
bool ViewingConditionsEntry::operator==(const ViewingConditionsEntry&) const { return false; }
kroCAM16Conditions ViewingConditionsEntry::conditions() const { return {}; }
bool ViewingConditionsEntry::isUsable() const { return false; }
const QList<ViewingConditionsEntry>& ViewingConditionsEntry::builtins()
{
    static const QList<ViewingConditionsEntry> none;
    return none;
}
void ViewingConditionsEntry::registerMetaType() {}
QString ViewingConditionsEntry::toPresetText(const ViewingConditionsEntry&) { return {}; }
bool ViewingConditionsEntry::fromPresetText(const QString&, ViewingConditionsEntry&) { return false; }
bool ViewingConditionsEntry::read(QDataStream&, ViewingConditionsEntry&) { return false; }
bool ViewingConditionsEntry::readList(QDataStream&, QList<ViewingConditionsEntry>&) { return false; }
QDataStream& operator<<(QDataStream& out, const ViewingConditionsEntry&) { return out; }
QDataStream& operator>>(QDataStream& in, ViewingConditionsEntry&) { return in; }
QDataStream& operator<<(QDataStream& out, const QList<ViewingConditionsEntry>&) { return out; }
QDataStream& operator>>(QDataStream& in, QList<ViewingConditionsEntry>&) { return in; }
