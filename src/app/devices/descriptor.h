#pragma once

#include "ui_DescriptorUI.h"

#include <QWidget>

// A window showing one device's descriptor as plain text.
class DescriptorWidget : public QWidget, public Ui_DescriptorForm
{
    Q_OBJECT
public:
    explicit DescriptorWidget(QWidget* parent = nullptr);
};
