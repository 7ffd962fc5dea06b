#!/usr/bin/python3
"""Model files whose every window runs as many weak classifiers as the limits let it, to time the
worst frame a model may cost with build/bin/detection_speed:

    bench/worst_cascades.py OUT
    build/bin/detection_speed ../shared/data/video --multiview OUT/multiview --frames 12
    build/bin/detection_speed ../shared/data/video --cascade OUT/frontal.cascade --frames 12

OUT/frontal.cascade: one stage of MAX_CASCADE_CLASSIFIERS (2,048) weak classifiers that accepts every
window. OUT/multiview: a directory whose every window runs MAX_MULTIVIEW_WALK_CLASSIFIERS (2,048): a
top-level cascade of 1,024 and one node per plane of 1,022, all accepting every window, and routers
of one.
"""
import os
import struct
import sys


def record(f, tag, kind, values):
    f.write(struct.pack('<i', len(tag)) + tag.encode() + struct.pack('<ii', 4, len(values)))
    f.write(struct.pack('<%d%s' % (len(values), kind), *values))


def cascade(path, weak):
    with open(path, 'wb') as f:
        record(f, 'WIDTH', 'i', [19])
        record(f, 'HEIGHT', 'i', [19])
        record(f, 'N_STAGES', 'i', [1])
        record(f, 'THRESHOLD', 'f', [-1000.0 * weak])
        record(f, 'N_TRAINERS', 'i', [weak])
        record(f, 'WEIGHTS', 'f', [1.0] * weak)
        for j in range(weak):
            record(f, 'LOCATION', 'i', [j % 289])  # the 17 x 17 mask positions of a 19 x 19 window
            record(f, 'LUT', 'f', [1.0] * 512)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    mv = os.path.join(out, 'multiview')
    os.makedirs(mv, exist_ok=True)
    cascade(os.path.join(out, 'frontal.cascade'), 2048)
    cascade(os.path.join(mv, 'top.cascade'), 1024)
    cascade(os.path.join(mv, 'router.cascade'), 1)
    cascade(os.path.join(mv, 'node.cascade'), 1022)
    with open(os.path.join(mv, 'pyramid-cascade.model'), 'w') as f:
        f.write('toplevel_model top.cascade toplevel_threshold -100000\n'
                'inplane_router_model router.cascade inplane_router_threshold -100000\n'
                'outplane_router_model router.cascade outplane_router_threshold -100000\n'
                'inplane_list node.list inplane_connect node.connect\n'
                'outplane_list node.list outplane_connect node.connect\n')
    with open(os.path.join(mv, 'node.list'), 'w') as f:
        f.write('n_models 1\nmodel[0] node.cascade threshold[0] -100000 id[0] 1\n')
    with open(os.path.join(mv, 'node.connect'), 'w') as f:
        f.write('1 1 x\n')


if __name__ == '__main__':
    main()
