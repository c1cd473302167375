// The viewer's drawing surface.
#include "paint_box.h"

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
    QPainter painter(this);
    painter.drawImage(event->rect().topLeft(), m_frame, event->rect());
}

void PaintBox::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    emit mouseMoved(event->buttons(), event->modifiers(), position.x(), position.y());
}

void PaintBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

} // namespace pano
