#pragma once

#include <QMetaObject>
#include <QString>
#include <functional>
#include <initializer_list>
#include <vector>

class QAbstractButton;
class QObject;

// A card's controls, each read out with what it acts on ("Start Alpha"),
// and each press reported to `pressed` before the control's own handler
// runs (connect those after this). Returns the connections made.
std::vector<QMetaObject::Connection>
watch_card_controls(std::initializer_list<QAbstractButton*> controls, const QString& subject,
                    QObject* context, const std::function<void()>& pressed);
