// The viewer's drawing surface.
#include "paint_box.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

namespace pano {

PaintBox::PaintBox(QWidget* parent) : QWidget(parent)
{
    // A drag measures from the last position seen before the button went down.
    setMouseTracking(true);
}

void PaintBox::setFrame(QImage frame)
{
    m_frame = std::move(frame);
    repaint();
}

void PaintBox::paintEvent(QPaintEvent* event)
{
    // Only the frame already painted: a repaint must never cost a render.
    // The frame has the screen's own pixels: the part to draw is found in those.
    QPainter painter(this);
    const QRectF target(event->rect());
    const double ratio = m_frame.devicePixelRatio();
    painter.drawImage(target, m_frame, QRectF(target.topLeft() * ratio, target.size() * ratio));
}

void PaintBox::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    emit mouseMoved(event->buttons(), event->modifiers(), position.x(), position.y());
}

void PaintBox::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    emit mousePressed(event->button(), event->modifiers(), position.x(), position.y());
}

void PaintBox::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    emit mouseReleased(event->button(), position.x(), position.y());
}

void PaintBox::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    emit contextMenuAsked(event->pos().x(), event->pos().y());
}

void PaintBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

} // namespace pano
