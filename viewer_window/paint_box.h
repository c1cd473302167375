// The viewer's drawing surface: shows the last frame the window painted, also when
// the window system asks for a repaint (after another window uncovered it), and
// reports the pointer moves, the clicks, the context menu asked for and the size
// changes the window turns into new frames and commands.
#pragma once

#include <QImage>
#include <QWidget>

namespace pano {

class PaintBox : public QWidget {
    Q_OBJECT

public:
    explicit PaintBox(QWidget* parent = nullptr);

    // Shows frame at once, in one operation, and keeps it for later repaints.
    void setFrame(QImage frame);
    const QImage& frame() const { return m_frame; }

    QSize sizeHint() const override { return {640, 380}; }

signals:
    // Every pointer move over the box, with or without a button held.
    void mouseMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
    // A button went down or up over the box: with the buttons it names, where (and,
    // going down, with which keys held).
    void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    void mouseReleased(Qt::MouseButton button, int x, int y);
    // The user asked for a context menu (a right click, the menu key) at a point of the box.
    void contextMenuAsked(int x, int y);
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_frame;
};

} // namespace pano
