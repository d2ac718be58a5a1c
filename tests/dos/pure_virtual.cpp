// An abstract class with a key function, so its vtable is emitted here: the
// vtable's slot for the pure virtual function refers to __cxa_pure_virtual,
// which no DOS program defines.
struct Shape {
    virtual int area() = 0;
    virtual int sides();
};

int Shape::sides() { return 0; }
