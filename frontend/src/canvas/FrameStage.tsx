// The Konva drawing of the frame: white paper, the photo (draggable, clipped to the print
// view's photo area), and over it the mat and the crop marks, which take no pointer events.
import type Konva from 'konva';
import { Group, Image as KonvaImage, Layer, Line, Rect as KonvaRect, Stage } from 'react-konva';
import { CROP_MARK_COLOR } from '../model/cropMarks';
import type { Rect, Size } from '../model/rect';
import type { matShapes } from './geometry';

export interface FrameStageProps {
  size: Size;
  image: HTMLImageElement | null;
  /** Where the photo is drawn, in stage pixels; none hides it. */
  photo: Rect | null;
  clip: Rect | null;
  draggable: boolean;
  onDragEnd: (event: Konva.KonvaEventObject<DragEvent>) => void;
  mat: ReturnType<typeof matShapes> | null;
  marks: Rect[];
}

export function FrameStage({ size, image, photo, clip, draggable, onDragEnd, mat, marks }: FrameStageProps) {
  return (
    <Stage width={size.width} height={size.height}>
      <Layer>
        <KonvaRect x={0} y={0} width={size.width} height={size.height} fill="#ffffff" />
      </Layer>
      <Layer>
        {image && photo && (
          <Group clipX={clip?.x} clipY={clip?.y} clipWidth={clip?.width} clipHeight={clip?.height}>
            <KonvaImage
              image={image}
              x={photo.x}
              y={photo.y}
              width={photo.width}
              height={photo.height}
              draggable={draggable}
              onDragEnd={onDragEnd}
            />
          </Group>
        )}
      </Layer>
      <Layer listening={false}>
        {mat && (
          <>
            {mat.bands.map((b, i) => (
              <KonvaRect key={`band${i}`} {...b} fill={mat.color} />
            ))}
            <KonvaRect {...mat.outline} stroke={mat.color} strokeWidth={2} />
            {mat.bevel.map((b, i) => (
              <Line key={`bevel${i}`} points={b.points} closed fill={b.fill} />
            ))}
          </>
        )}
        {marks.map((m, i) => (
          <KonvaRect key={`mark${i}`} {...m} fill={CROP_MARK_COLOR} />
        ))}
      </Layer>
    </Stage>
  );
}
