/*
 * Builds the generated form onto the widget itself, using multiple inheritance.
 */
#include "descriptor.h"

DescriptorWidget::DescriptorWidget(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
}
