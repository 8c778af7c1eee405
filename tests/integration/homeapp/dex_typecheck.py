#!/usr/bin/env python3
"""Type-checks the home app's hand-written Dalvik bytecode without a device.

Two passes, since a bytecode type error only shows on a device as a VerifyError:
- Primitive registers: a small data-flow pass over the disassembly follows
  every register through each method (int, float, long, reference, untyped
  constant) and checks each call's arguments and results, field accesses,
  arithmetic, branches and returns against their descriptors. enjarify would
  paper over these (it keeps a separate JVM slot per type).
- References: enjarify translates classes.dex into JVM bytecode and the JVM's
  verifier checks receivers, arguments and assignability against stubs of the
  framework classes the dex refers to, built from the dex's own references and
  the class hierarchy below.
A member that does not exist on Android is not caught here; the API table in
home-launcher/FRAMEWORK_API.md covers that.

usage: dex_typecheck.py CLASSES.DEX WORKDIR
exit 0 when every class verifies, 1 on a failure, 77 when a tool is missing.
"""
import os
import re
import shutil
import subprocess
import sys

# Superclass (and interfaces) of every framework type the app touches, as on
# Android. Types not listed extend Object.
HIERARCHY = {
    'android/content/ContextWrapper': ('android/content/Context', []),
    'android/view/ContextThemeWrapper': ('android/content/ContextWrapper', []),
    'android/app/Activity': ('android/view/ContextThemeWrapper', []),
    'android/view/ViewGroup': ('android/view/View', []),
    'android/widget/FrameLayout': ('android/view/ViewGroup', []),
    'android/widget/LinearLayout': ('android/view/ViewGroup', []),
    'android/widget/AdapterView': ('android/view/ViewGroup', []),
    'android/widget/AbsListView': ('android/widget/AdapterView', []),
    'android/widget/GridView': ('android/widget/AbsListView', []),
    'android/widget/TextView': ('android/view/View', []),
    'android/widget/ImageView': ('android/view/View', []),
    'android/widget/BaseAdapter': ('java/lang/Object', ['android/widget/ListAdapter']),
    'android/view/ViewGroup$MarginLayoutParams': ('android/view/ViewGroup$LayoutParams', []),
    'android/widget/FrameLayout$LayoutParams': ('android/view/ViewGroup$MarginLayoutParams', []),
    'android/widget/LinearLayout$LayoutParams': ('android/view/ViewGroup$MarginLayoutParams', []),
    'android/content/pm/ComponentInfo': ('android/content/pm/PackageItemInfo', []),
    'android/content/pm/ActivityInfo': ('android/content/pm/ComponentInfo', []),
    'android/content/pm/ApplicationInfo': ('android/content/pm/PackageItemInfo', []),
    'android/graphics/drawable/GradientDrawable': ('android/graphics/drawable/Drawable', []),
    'android/content/ActivityNotFoundException': ('java/lang/RuntimeException', []),
}
INTERFACES = {
    'android/widget/Adapter', 'android/widget/ListAdapter',
    'android/widget/AdapterView$OnItemClickListener', 'android/view/WindowInsetsController',
}
ABSTRACT = {
    'android/content/Context', 'android/view/ViewGroup', 'android/widget/AdapterView',
    'android/widget/AbsListView', 'android/widget/BaseAdapter', 'android/content/BroadcastReceiver',
    'android/content/pm/PackageManager', 'android/graphics/drawable/Drawable', 'android/view/Window',
}
EXTRA_INTERFACE_PARENTS = {'android/widget/ListAdapter': ['android/widget/Adapter']}

PRIMS = {'V': 'void', 'Z': 'boolean', 'B': 'byte', 'S': 'short', 'C': 'char',
         'I': 'int', 'J': 'long', 'F': 'float', 'D': 'double'}


def java_type(desc):
    dims = len(desc) - len(desc.lstrip('['))
    base = desc[dims:]
    name = PRIMS[base] if base in PRIMS else base[1:-1].replace('/', '.').replace('$', '.')
    return name + '[]' * dims


def split_params(sig):
    out, i = [], 0
    while i < len(sig):
        j = i
        while sig[j] == '[':
            j += 1
        j = sig.index(';', j) + 1 if sig[j] == 'L' else j + 1
        out.append(sig[i:j])
        i = j
    return out


REF = re.compile(r'^\s*(invoke-[a-z]+(?:/range)?|[is]get(?:-[a-z]+)?|[is]put(?:-[a-z]+)?)\s.*?'
                 r'L((?:android)/[\w/$]+);->([\w<>$]+)(\(([^)]*)\)(\S+)|:(\S+))')
TYPE = re.compile(r'L(android/[\w/$]+);')


class Stub:
    def __init__(self, name):
        self.name = name
        self.methods = set()  # (static, name, params, ret)
        self.fields = set()   # (static, name, type)


def collect(smali_dir):
    stubs = {}

    def stub(name):
        if name not in stubs:
            stubs[name] = Stub(name)
            sup, ifaces = HIERARCHY.get(name, ('java/lang/Object', []))
            for parent in [sup] + ifaces + EXTRA_INTERFACE_PARENTS.get(name, []):
                if parent.startswith('android/'):
                    stub(parent)
            if '$' in name:
                stub(name.rsplit('$', 1)[0])
        return stubs[name]

    for root, _, files in os.walk(smali_dir):
        for f in files:
            for line in open(os.path.join(root, f), encoding='utf-8'):
                for t in TYPE.findall(line):
                    stub(t)
                m = REF.match(line)
                if not m:
                    continue
                op, cls, member = m.group(1), m.group(2), m.group(3)
                s = stub(cls)
                if m.group(5) is not None or m.group(4).startswith('()'):
                    params = split_params(m.group(5) or '')
                    s.methods.add((op.startswith('invoke-static'), member, tuple(params), m.group(6)))
                else:
                    s.fields.add((op[0] == 's', member, m.group(7)))
    return stubs


def render(stubs, name, indent=''):
    s = stubs[name]
    simple = name.rsplit('/', 1)[1].rsplit('$', 1)[-1]
    nested = '$' in name.rsplit('/', 1)[1]
    mods = 'public ' + ('static ' if nested and name not in INTERFACES else '')
    lines = []
    if name in INTERFACES:
        ext = EXTRA_INTERFACE_PARENTS.get(name, [])
        head = f'{mods}interface {simple}' + (' extends ' + ', '.join(java_type('L%s;' % e) for e in ext) if ext else '')
    else:
        sup, ifaces = HIERARCHY.get(name, ('java/lang/Object', []))
        head = f'{mods}{"abstract " if name in ABSTRACT else ""}class {simple} extends {java_type("L%s;" % sup)}'
        if ifaces:
            head += ' implements ' + ', '.join(java_type('L%s;' % i) for i in ifaces)
    lines.append(indent + head + ' {')
    if name not in INTERFACES:
        lines.append(f'{indent}  public {simple}() {{ }}')
    for static, field, ftype in sorted(s.fields):
        lines.append(f'{indent}  public {"static " if static else ""}{java_type(ftype)} {field};')
    for static, meth, params, ret in sorted(s.methods):
        args = ', '.join(f'{java_type(p)} a{i}' for i, p in enumerate(params))
        if meth == '<init>':
            if params:
                lines.append(f'{indent}  public {simple}({args}) {{ }}')
            continue
        if name in INTERFACES:
            if meth != 'toString':
                lines.append(f'{indent}  {java_type(ret)} {meth}({args});')
            continue
        body = '{ }' if ret == 'V' else '{ throw new RuntimeException(); }'
        lines.append(f'{indent}  public {"static " if static else ""}{java_type(ret)} {meth}({args}) {body}')
    for child in sorted(stubs):
        if child.rsplit('$', 1)[0] == name and '$' in child[len(name):]:
            lines += render(stubs, child, indent + '  ')
    lines.append(indent + '}')
    return lines


# ---- primitive register pass -------------------------------------------------
# Register kinds: 'I' int-like, 'F' float, 'J'/'j' low/high half of a long,
# 'R' reference, 'C' untyped constant (usable as int or float; zero also as
# null), 'Z' the constant zero, None unset, 'X' conflicting merge.
def kind_of(desc):
    if desc in ('I', 'Z', 'B', 'S', 'C'):
        return 'I'
    return {'F': 'F', 'J': 'J', 'D': 'J', 'V': None}.get(desc, 'R')


def fits(have, want):
    if want == 'I':
        return have in ('I', 'C', 'Z')
    if want == 'F':
        return have in ('F', 'C', 'Z')
    if want == 'R':
        return have in ('R', 'Z')
    return have == want


def merge(a, b):
    out = {}
    for r in set(a) | set(b):
        x, y = a.get(r), b.get(r)
        if x == y:
            out[r] = x
        elif {x, y} <= {'C', 'Z'}:
            out[r] = 'C'
        elif x in ('C', 'Z') and y in ('I', 'F') or y in ('C', 'Z') and x in ('I', 'F'):
            out[r] = y if x in ('C', 'Z') else x
        else:
            out[r] = 'X'
    return out


METHOD = re.compile(r'^\.method (.*?)([\w<>$]+)\(([^)]*)\)(\S+)')
CALL = re.compile(r'^(invoke-\w+)(/range)? \{([^}]*)\}, (\S+?);->([\w<>$]+)\(([^)]*)\)(\S+)$')


def regs_of(text, locals_count):
    text = text.strip()
    if not text:
        return []
    if ' .. ' in text:
        a, b = [x.strip() for x in text.split(' .. ')]
        return ['v%d' % i for i in range(int(a[1:]), int(b[1:]) + 1)]
    return [x.strip() for x in text.split(',')]


def check_method(header, body, errors, where):
    m = METHOD.match(header)
    flags, name, params, ret = m.group(1), m.group(2), split_params(m.group(3)), m.group(4)
    regs = next(int(l.split()[1]) for l in body if l.startswith('.registers'))
    ins = ([] if 'static' in flags else ['R']) + []
    for p in params:
        ins += ['J', 'j'] if kind_of(p) == 'J' else [kind_of(p)]
    state = {'v%d' % i: None for i in range(regs)}
    for i, k in enumerate(ins):
        state['v%d' % (regs - len(ins) + i)] = k

    def norm(r):
        return 'v%d' % (regs - len(ins) + int(r[1:])) if r.startswith('p') else r

    code = [l for l in body if l and not l.startswith(('.registers', '.line', '.end', '.catch', '.param', '.local', '.prologue'))]
    labels = {l: i for i, l in enumerate(code) if l.startswith(':')}
    catches = [(l.split('}')[1].strip()) for l in body if l.startswith('.catch')]
    at = {0: state}
    work = [0]
    last_result = {}

    def flow(i, st):
        if i in at:
            merged = merge(at[i], st)
            if merged == at[i]:
                return
            at[i] = merged
        else:
            at[i] = dict(st)
        work.append(i)

    def need(st, r, want, what):
        have = st.get(norm(r))
        if not fits(have, want):
            errors.append(f'{where} {name}: {what}: {r} holds {have}, needs {want}')

    while work:
        i = work.pop()
        st = dict(at[i])
        while i < len(code):
            line = code[i]
            if line.startswith(':'):
                if i not in at or at[i] != st:
                    pass
                i += 1
                if line.startswith(':try_start'):
                    for h in catches:
                        flow(labels[h], st)
                continue
            op, _, rest = line.partition(' ')
            args = [a.strip() for a in rest.split(',')] if rest else []
            pending = last_result.pop(i, None)
            if op.startswith('invoke-'):
                c = CALL.match(line)
                cregs = [norm(r) for r in regs_of(c.group(3), regs)]
                want = ([] if op.startswith('invoke-static') else ['R'])
                for p in split_params(c.group(6)):
                    want += ['J', 'j'] if kind_of(p) == 'J' else [kind_of(p)]
                if len(cregs) != len(want):
                    errors.append(f'{where} {name}: {line}: {len(cregs)} registers for {len(want)} slots')
                for r, w in zip(cregs, want):
                    if w == 'j':
                        continue
                    need(st, r, w, line)
                result = kind_of(c.group(7))
                nxt = code[i + 1] if i + 1 < len(code) else ''
                if nxt.startswith('move-result'):
                    expect = {'move-result': 'I|F', 'move-result-object': 'R', 'move-result-wide': 'J'}[nxt.split()[0]]
                    if result is None or result not in expect.split('|'):
                        errors.append(f'{where} {name}: {nxt} after a call returning {c.group(7)}')
                    else:
                        dst = norm(nxt.split()[1])
                        st[dst] = result
                        if result == 'J':
                            st['v%d' % (int(dst[1:]) + 1)] = 'j'
                    i += 2
                    continue
            elif op.startswith('move-result'):
                errors.append(f'{where} {name}: {line} without a call before it')
            elif op in ('const/4', 'const/16', 'const', 'const/high16'):
                st[norm(args[0])] = 'Z' if int(args[1].split()[0], 0) == 0 else 'C'
            elif op in ('const-string', 'new-instance', 'sget-object'):
                st[norm(args[0])] = 'R'
            elif op in ('iget-object',):
                need(st, args[1], 'R', line)
                st[norm(args[0])] = 'R'
            elif op in ('iget', 'sget'):
                if op == 'iget':
                    need(st, args[1], 'R', line)
                ftype = kind_of(line.rsplit(':', 1)[1])
                if ftype not in ('I', 'F'):
                    errors.append(f'{where} {name}: {line}: field is not a 32-bit primitive')
                st[norm(args[0])] = ftype
            elif op in ('iput', 'iput-object'):
                need(st, args[1], 'R', line)
                need(st, args[0], kind_of(line.rsplit(':', 1)[1]), line)
            elif op == 'check-cast':
                need(st, args[0], 'R', line)
                st[norm(args[0])] = 'R'
            elif op == 'move-object':
                need(st, args[1], 'R', line)
                st[norm(args[0])] = st[norm(args[1])]
            elif op == 'int-to-float':
                need(st, args[1], 'I', line)
                st[norm(args[0])] = 'F'
            elif op == 'int-to-long':
                need(st, args[1], 'I', line)
                d = norm(args[0])
                st[d], st['v%d' % (int(d[1:]) + 1)] = 'J', 'j'
            elif op.endswith('-float/2addr'):
                need(st, args[0], 'F', line)
                need(st, args[1], 'F', line)
                st[norm(args[0])] = 'F'
            elif op.endswith('-float'):
                need(st, args[1], 'F', line)
                need(st, args[2], 'F', line)
                st[norm(args[0])] = 'F'
            elif op.startswith(('add-int', 'and-int')):
                need(st, args[1], 'I', line)
                st[norm(args[0])] = 'I'
            elif op in ('if-eqz', 'if-nez'):
                if st.get(norm(args[0])) not in ('I', 'R', 'C', 'Z'):
                    errors.append(f'{where} {name}: {line}: {args[0]} holds {st.get(norm(args[0]))}')
                flow(labels[args[1]], st)
            elif op in ('if-lt', 'if-ge'):
                need(st, args[0], 'I', line)
                need(st, args[1], 'I', line)
                flow(labels[args[2]], st)
            elif op == 'goto':
                flow(labels[args[0]], st)
                break
            elif op.startswith('return'):
                want = kind_of(ret)
                if op == 'return-void':
                    if want is not None:
                        errors.append(f'{where} {name}: return-void in a method returning {ret}')
                else:
                    kind = {'return': 'I|F', 'return-object': 'R', 'return-wide': 'J'}[op]
                    if want not in kind.split('|'):
                        errors.append(f'{where} {name}: {op} in a method returning {ret}')
                    else:
                        need(st, args[0], want, line)
                break
            else:
                errors.append(f'{where} {name}: opcode {op} is not modelled here; extend the check')
            i += 1


def check_primitives(smali_dir):
    errors, methods = [], 0
    for root, _, files in os.walk(smali_dir):
        for f in sorted(files):
            lines = [l.strip() for l in open(os.path.join(root, f), encoding='utf-8')]
            for i, l in enumerate(lines):
                if l.startswith('.method') and 'abstract' not in l and 'native' not in l:
                    end = lines.index('.end method', i)
                    check_method(l, [x for x in lines[i + 1:end] if x and not x.startswith('#')], errors, f)
                    methods += 1
    return errors, methods


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    dex, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in ('enjarify', 'baksmali', 'javac', 'java'):
        if not shutil.which(tool):
            print(f'SKIP: {tool} is not installed')
            return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    smali_dir = os.path.join(work, 'smali')
    subprocess.run(['baksmali', 'disassemble', '-o', smali_dir, dex], check=True)

    errors, methods = check_primitives(smali_dir)
    for e in errors:
        print('FAILED ' + e)
    print(f'primitive pass: {methods} methods, {len(errors)} errors')
    if errors or methods == 0:
        return 1

    stubs = collect(smali_dir)
    src = os.path.join(work, 'stubs-src')
    for name in stubs:
        if '$' in name.rsplit('/', 1)[1]:
            continue
        path = os.path.join(src, name + '.java')
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as out:
            out.write('package %s;\n' % name.rsplit('/', 1)[0].replace('/', '.'))
            out.write('\n'.join(render(stubs, name)) + '\n')
    stub_classes = os.path.join(work, 'stubs')
    sources = [os.path.join(r, f) for r, _, fs in os.walk(src) for f in fs]
    subprocess.run(['javac', '-nowarn', '-d', stub_classes] + sources, check=True)

    jar = os.path.join(work, 'app.jar')
    env = dict(os.environ, PYTHON=os.environ.get('ENJARIFY_PYTHON', '/usr/bin/python3'))
    subprocess.run(['enjarify', '--fast', '-f', '-o', jar, dex], check=True, env=env, stdout=subprocess.DEVNULL)

    loader = os.path.join(work, 'VerifyAll.java')
    with open(loader, 'w') as out:
        out.write('''
import java.util.zip.*; import java.io.*; import java.util.*;
public class VerifyAll {
  public static void main(String[] args) throws Exception {
    int failed = 0, count = 0;
    try (ZipFile zip = new ZipFile(args[0])) {
      for (ZipEntry e : Collections.list(zip.entries())) {
        if (!e.getName().endsWith(".class")) continue;
        String name = e.getName().replace('/', '.').replaceAll("\\\\.class$", "");
        count++;
        try { Class.forName(name, true, VerifyAll.class.getClassLoader()); System.out.println("verified " + name); }
        catch (Throwable t) { failed++; System.out.println("FAILED " + name + ": " + t); }
      }
    }
    System.out.println(count + " classes, " + failed + " failed");
    System.exit(failed == 0 && count > 0 ? 0 : 1);
  }
}
''')
    subprocess.run(['javac', '-d', work, loader], check=True)
    run = subprocess.run(['java', '-cp',
                          os.pathsep.join([work, stub_classes, jar]), 'VerifyAll', jar])
    return run.returncode


if __name__ == '__main__':
    sys.exit(main())
