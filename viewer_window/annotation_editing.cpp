// The notes and links as the user edits them.
#include "annotation_editing.h"

#include "errors.h"

#include <QUndoCommand>

#include <algorithm>
#include <utility>

namespace pano {

// A change of the page: the whole list before and after it, so that undoing it gives
// back exactly what was there.
class PageStep : public QUndoCommand {
public:
    // The step keeps both lists whole rather than a difference. It refers to the editing object
    // without owning it, which holds because the stack that owns the step is a member of that
    // object.
    PageStep(AnnotationEditing& editing, const QString& caption, std::vector<Annotation> before,
             std::vector<Annotation> after)
        : QUndoCommand(caption), m_editing(editing), m_before(std::move(before)), m_after(std::move(after))
    {
    }
    void undo() override { m_editing.replaceItems(m_before); }
    void redo() override { m_editing.replaceItems(m_after); }

private:
    AnnotationEditing& m_editing;
    std::vector<Annotation> m_before;
    std::vector<Annotation> m_after;
};

AnnotationEditing::AnnotationEditing(QObject* parent) : QObject(parent), m_stack(this) {}

void AnnotationEditing::reset(AnnotationPage page, bool editable, std::int64_t width, std::int64_t height)
{
    // A drag under way belongs to the old page: were it kept, endMove would compare the old list
    // with the new page and push a step.
    m_moving.reset();
    // Clearing drops the steps without undoing them and leaves the stack clean, so the new page
    // counts as unmodified.
    m_stack.clear();
    m_page = std::move(page);
    m_editable = editable;
    m_width = width;
    m_height = height;
    emit changed();
}

void AnnotationEditing::replaceItems(const std::vector<Annotation>& items)
{
    // Only a step puts a list in place: a drag under way moved in the one replaced.
    m_moving.reset();
    m_page.items = items;
    emit changed();
}

void AnnotationEditing::step(const QString& caption, std::vector<Annotation> before, std::vector<Annotation> after)
{
    // Pushing runs the step's redo, which puts after in place.
    m_stack.push(new PageStep(*this, caption, std::move(before), std::move(after)));
}

void AnnotationEditing::clampInside(Annotation& annotation, std::int64_t x, std::int64_t y) const
{
    // A point lies on a pixel of the panorama; an area lies wholly within it.
    const bool point = annotation.w == 0 && annotation.h == 0;
    // In a panorama 1000 wide, a point stops at x = 999 and an area 200 wide at x = 800.
    const std::int64_t right = point ? m_width - 1 : m_width - annotation.w;
    const std::int64_t bottom = point ? m_height - 1 : m_height - annotation.h;
    // An area wider than the panorama makes right negative. Raising it to 0 keeps the bounds of
    // std::clamp in order, and the area starts at 0.
    annotation.x = std::clamp<std::int64_t>(x, 0, std::max<std::int64_t>(right, 0));
    annotation.y = std::clamp<std::int64_t>(y, 0, std::max<std::int64_t>(bottom, 0));
}

std::size_t AnnotationEditing::add(Annotation annotation)
{
    if (!m_editable)
        throw Error("These notes cannot be changed");
    endMove();
    // One more would make a file that no reader takes.
    if (m_page.items.size() >= Most_annotations)
        throw Error("A panorama holds at most " + std::to_string(Most_annotations) + " notes and links");
    annotation.id = newAnnotationId(m_page);
    clampInside(annotation, annotation.x, annotation.y);
    const QString caption = annotation.kind == Annotation::Kind::Note ? "Add note" : "Add link";
    std::vector<Annotation> after = m_page.items;
    after.push_back(std::move(annotation));
    step(caption, m_page.items, std::move(after));
    return m_page.items.size() - 1;
}

void AnnotationEditing::setText(std::size_t index, const std::string& text)
{
    if (!m_editable || index >= m_page.items.size())
        return;
    // The edit is a step of its own, after the drag's.
    endMove();
    std::vector<Annotation> after = m_page.items;
    Annotation& edited = after[index];
    if (edited.kind == Annotation::Kind::Note) {
        edited.text = text;
    } else {
        edited.url = text;
        edited.linksPanorama = linksPanorama(text);
    }
    step("Edit", m_page.items, std::move(after));
}

void AnnotationEditing::remove(std::size_t index)
{
    if (!m_editable || index >= m_page.items.size())
        return;
    endMove();
    std::vector<Annotation> after = m_page.items;
    after.erase(after.begin() + static_cast<std::ptrdiff_t>(index));
    step("Delete", m_page.items, std::move(after));
}

void AnnotationEditing::beginMove(std::size_t index)
{
    if (m_editable && index < m_page.items.size())
        m_moving = Move{index, m_page.items};
}

void AnnotationEditing::moveTo(std::int64_t x, std::int64_t y)
{
    if (!m_moving)
        return;
    // The page changes directly, with no step for each pointer move. The index was checked in
    // beginMove and must still be within the list here.
    clampInside(m_page.items[m_moving->index], x, y);
    emit changed();
}

void AnnotationEditing::endMove()
{
    if (!m_moving)
        return;
    std::vector<Annotation> before = std::move(m_moving->before);
    // The drag is over before the step emits changed, so its listeners already see moving() as
    // false.
    m_moving.reset();
    // A drag that ends where it began adds no step and leaves the stack's clean state as it was.
    if (before != m_page.items)
        step("Move", std::move(before), m_page.items);
}

} // namespace pano
