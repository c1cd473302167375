// The proxy settings dialog: whether remote panoramas go through an HTTP proxy, and
// its server and port. It holds nothing itself: the viewer window fills it from its
// own settings and reads it back when the user accepts.
#pragma once

#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pano {

class TDlg_proxy : public QDialog {
    Q_OBJECT

public:
    explicit TDlg_proxy(QWidget* parent = nullptr);

    // In tab order.
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QLineEdit* Edit_serveur;
    QLineEdit* Edit_Port;
    QCheckBox* CheckBox_Proxy;

    QFrame* Bevel1;
    QLabel* Label1; // "&Serveur"
    QLabel* Label2; // "&Port"
};

} // namespace pano
