#include "CurveEditorState.h"

#include <QDataStream>

bool CurveEditorState::isKnownFamily(qint32) { return false; }
void CurveEditorState::write(QDataStream&) const {}
bool CurveEditorState::read(QDataStream&) { return false; }
QByteArray CurveEditorState::toBytes() const { return {}; }
QString CurveEditorState::toBase64() const { return {}; }
bool CurveEditorState::fromBase64(const QString&) { return false; }
