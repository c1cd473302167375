// The proxy settings dialog: whether remote panoramas go through an HTTP proxy, and
// its server and port. It holds nothing itself: the viewer window fills it with its
// own choice and reads it back when the user accepts.
#pragma once

#include "proxy_choice.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace pano {

class ProxyDialog : public QDialog {
    Q_OBJECT

public:
    explicit ProxyDialog(QWidget* parent = nullptr);

    // What the fields show. The port is kept as typed: the HTTP client checks it when
    // it connects.
    void setChoice(const ProxyChoice& choice);
    ProxyChoice choice() const;

private:
    QLineEdit* m_server;
    QLineEdit* m_port;
    QCheckBox* m_useProxy;
};

namespace viewer_window {
using TDlg_proxy = ProxyDialog;
} // namespace viewer_window

} // namespace pano
