/*
 * Names each button for assistive technology and routes its clicks to one shared callback.
 */
#include "card_controls.h"

#include <QAbstractButton>

std::vector<QMetaObject::Connection>
watch_card_controls(std::initializer_list<QAbstractButton*> controls, const QString& subject,
                    QObject* context, const std::function<void()>& pressed)
{
    std::vector<QMetaObject::Connection> made;
    made.reserve(controls.size());
    for (QAbstractButton* control : controls) {
        // The name is taken from the text now; a later text change does not update it.
        control->setAccessibleName(control->text() + QLatin1Char(' ') + subject);
        made.push_back(QObject::connect(control, &QAbstractButton::clicked, context, pressed));
    }
    return made;
}
