// The proxy settings dialog.
#include "proxy_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pano {

TDlg_proxy::TDlg_proxy(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Proxy");
    setModal(true);

    // Made in tab order, which is also the order focus moves in.
    OKBtn = new QPushButton("OK", this);
    CancelBtn = new QPushButton("Annuler", this);
    Edit_serveur = new QLineEdit(this);
    Edit_Port = new QLineEdit(this);
    CheckBox_Proxy = new QCheckBox("Utiliser un proxy", this);
    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, Edit_serveur);
    setTabOrder(Edit_serveur, Edit_Port);
    setTabOrder(Edit_Port, CheckBox_Proxy);

    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    Label1 = new QLabel("&Serveur", this);
    Label1->setBuddy(Edit_serveur);
    Label2 = new QLabel("&Port", this);
    Label2->setBuddy(Edit_Port);
    Edit_serveur->setMinimumWidth(201);
    Edit_Port->setMinimumWidth(53);
    Edit_Port->setMaximumWidth(80);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* fields = new QGridLayout(Bevel1);
    fields->setContentsMargins(16, 16, 12, 24);
    fields->setVerticalSpacing(6);
    fields->addWidget(CheckBox_Proxy, 0, 0, 1, 2);
    fields->setRowMinimumHeight(1, 12);
    fields->addWidget(Label1, 2, 0);
    fields->addWidget(Label2, 2, 1);
    fields->addWidget(Edit_serveur, 3, 0);
    fields->addWidget(Edit_Port, 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Bevel1);
    layout->addLayout(buttons);
    // A dialog frame that does not resize.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace pano
