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

// Builds the widgets first and arranges them afterwards. The three kept as members are those
// setChoice and choice use; Qt's parent ownership deletes them all.
ProxyDialog::ProxyDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Proxy");
    setModal(true);

    // Made in tab order, which is also the order focus moves in.
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKBtn");
    auto* cancel = new QPushButton("Annuler", this);
    cancel->setObjectName("CancelBtn");
    m_server = new QLineEdit(this);
    m_server->setObjectName("Edit_serveur");
    m_port = new QLineEdit(this);
    m_port->setObjectName("Edit_Port");
    m_useProxy = new QCheckBox("Utiliser un proxy", this);
    m_useProxy->setObjectName("CheckBox_Proxy");
    setTabOrder(ok, cancel);
    setTabOrder(cancel, m_server);
    setTabOrder(m_server, m_port);
    setTabOrder(m_port, m_useProxy);

    ok->setDefault(true);
    // Both buttons only close the dialog with a result code. The fields keep what was typed even
    // after a cancel, so the caller must look at the result before it reads choice().
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* serverLabel = new QLabel("&Serveur", this);
    serverLabel->setObjectName("Label1");
    // The buddy gives the label's & its effect: Alt+S moves the focus to the server field, as
    // Alt+P does to the port.
    serverLabel->setBuddy(m_server);
    auto* portLabel = new QLabel("&Port", this);
    portLabel->setObjectName("Label2");
    portLabel->setBuddy(m_port);
    m_server->setMinimumWidth(201);
    m_port->setMinimumWidth(53);
    m_port->setMaximumWidth(80);

    auto* bevel = new QFrame(this);
    bevel->setObjectName("Bevel1");
    bevel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Adding the fields and labels to this layout makes them children of the frame, though they
    // were created as the dialog's.
    auto* fields = new QGridLayout(bevel);
    fields->setContentsMargins(16, 16, 12, 24);
    fields->setVerticalSpacing(6);
    fields->addWidget(m_useProxy, 0, 0, 1, 2);
    // Row 1 holds no widget: it is a gap of 12 pixels between the check box and the labels.
    fields->setRowMinimumHeight(1, 12);
    fields->addWidget(serverLabel, 2, 0);
    fields->addWidget(portLabel, 2, 1);
    fields->addWidget(m_server, 3, 0);
    fields->addWidget(m_port, 3, 1);

    // Created without a parent; the dialog's layout takes ownership in addLayout below. The
    // stretches at both ends keep the buttons centred.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(bevel);
    layout->addLayout(buttons);
    // A dialog frame that does not resize.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ProxyDialog::setChoice(const ProxyChoice& choice)
{
    // The server and port are filled in even when the proxy is off, so they remain on show.
    m_useProxy->setChecked(choice.enabled);
    m_server->setText(QString::fromStdString(choice.settings.host));
    m_port->setText(QString::fromStdString(choice.settings.port));
}

ProxyChoice ProxyDialog::choice() const
{
    // The braces follow the member order of ProxyChoice, then host before port. The texts are
    // returned untrimmed and unchecked.
    return {m_useProxy->isChecked(), {m_server->text().toStdString(), m_port->text().toStdString()}};
}

} // namespace pano
